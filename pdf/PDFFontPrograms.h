// The built-in encodings of embedded font programs, for simple fonts whose
// dictionary names no encoding: the code to glyph-name table that the
// program itself carries, turned into characters through the glyph names.
// Only the few tables needed for that are read; glyphs are never looked at.
//
// The programs come from the document, so every offset and count is checked
// against the data before it is used; a damaged program gives false, never
// a read outside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisel {
namespace pdf {

// Each fills table (256 packed UTF-8 values, see PDFEncodings.h) and returns
// true when the program gives an encoding; table is then complete (0 where
// the program puts no glyph or a name without a character). On false, table
// is left in an unspecified state.
//
// A Type 1 program (FontFile): "/Encoding StandardEncoding def", or the
// "dup code /name put" lines, of its clear-text part.
bool readType1Encoding(const char* data, size_t size, uint32_t* table);
// A bare CFF program (FontFile3 of subtype Type1C): its Encoding and
// charset tables with the string table. CID-keyed programs have none.
bool readCffEncoding(const unsigned char* data, size_t size, uint32_t* table);
// A TrueType program (FontFile2): codes through the (3,0) cmap (also at
// 0xF000 and above, as symbolic fonts put them), else the (1,0) one, else
// the (3,1) one, to glyphs; glyphs to characters by the "post" table's
// names, else by the (3,1) cmap. A non-symbolic font keeps StandardEncoding
// for codes this leaves without a character.
bool readTrueTypeEncoding(const unsigned char* data, size_t size, bool symbolic, uint32_t* table);

}  // namespace pdf
}  // namespace brisel
