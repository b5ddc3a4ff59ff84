// Character references in text from HTML and iWork documents: decimal and
// hexadecimal numeric references and the named references of HTML 4 (plus
// "apos"), replaced by their UTF-8 characters in one pass. A reference that
// cannot be decoded stays in the text as it is. Safe to call from any thread.
#pragma once

#include <cstdint>

namespace brisel {

// Decodes the NUL-terminated source into destination, or destination in
// place when source is null (no reference is longer than its UTF-8 form, so
// writing never overtakes reading). The result is NUL-terminated; returns the
// bytes written before that NUL (a reference to code point 0 writes a NUL
// byte, which counts). The scan is linear in the text's length.
// REQUIRES: destination holds strlen(source) + 1 bytes when source is given.
int32_t decodeHtmlEntities(char* destination, const char* source);

// Decodes the one reference that starts at the "&" of reference, up to the
// first ";" after it. On success writes its bytes at write, advances write
// and sets resume just after the ";"; on failure changes nothing.
bool decodeHtmlEntity(const char* reference, char*& write, const char*& resume);

// The 1 to 4 UTF-8 bytes of a code point, written to out; 0 (nothing
// written) above U+10FFFF. Surrogate values are encoded like any other.
int encodeUtf8(uint32_t codePoint, char* out);

}  // namespace brisel
