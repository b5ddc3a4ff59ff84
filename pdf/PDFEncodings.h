// The decoding tables of simple (one byte per glyph) fonts: the seven named
// encodings and the glyph names that "Differences" may use, both giving a
// character as a packed UTF-8 value: its UTF-8 bytes in one integer, first
// byte most significant, no leading zero bytes (U+00E9 is 0xC3A9). 0 stands
// for "no character".
//
// The tables are built on first use and only read afterwards; any thread may
// read them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace brisel {
namespace pdf {

struct PDFFont;
class PredefinedCMapCache;

// Encoding name ("WinAnsiEncoding", ...) to its 256 values.
const std::map<std::string, const uint32_t*>& namedEncodings();
std::map<std::string, const uint32_t*> buildNamedEncodingTable();

// Glyph name (exact, case-sensitive) to its value.
const std::map<std::string, uint32_t>& glyphNames();
std::map<std::string, uint32_t> buildGlyphNameTable();

// The character(s) a glyph name stands for, as one packed value, by the
// Adobe Glyph List's rules: a ".suffix" is dropped, an "a_b" ligature name
// gives its parts in order, and each part is a name of the list, a "uniXXXX"
// sequence or "uXXXX" to "uXXXXXX"; Thai fonts' names of the form
// "ThaiCharacterKoKai" give their Thai character (PDFThaiNames.h). The
// ligatures ff, fi, fl, ffi, ffl and st give their letters, as text search
// wants them. Parts that do not fit
// into the value's four bytes are dropped; 0 when nothing is known.
uint32_t unicodeOfGlyphName(const std::string& name);
// UTF-8 text as one packed value: its first whole characters that fit into
// four bytes.
uint32_t packUtf8(const std::string& text);

// Sets the decoding fields of a font record from its font dictionary: the
// ToUnicode map, then a named encoding or predefined CMap, then an encoding
// dictionary with its Differences; a predefined CMap's maps come from the
// document's predefinedMaps. Exceptions from decoding the ToUnicode stream or
// from a predefined CMap propagate.
void loadFontEncoding(PDFFont& font, PredefinedCMapCache& predefinedMaps);

}  // namespace pdf
}  // namespace brisel
