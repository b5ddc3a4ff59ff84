// Qt text codecs over iconv, for the charsets the charset detector names
// that Qt has none for (Johab): without one, such a file would be read in
// windows-1252 and its words lost.
#pragma once

class QTextCodec;

namespace brstore {

// The codec for the charset name (made once per name and then owned by Qt,
// as every codec is), or nullptr when iconv does not know the name either.
// Decoding is incremental (a character cut between two chunks is completed
// by the next); an invalid sequence gives U+FFFD and the rest is decoded.
// Thread-safe.
QTextCodec* iconvTextCodec(const char* name);

}  // namespace brstore
