// The built-in data of the font records, generated from Adobe's published
// tables by scripts/generate-pdf-font-tables.py (see there for the sources).
// Values of characters are packed UTF-8 (see PDFEncodings.h); widths are in
// glyph units.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisel {
namespace pdf {
namespace fontdata {

extern const uint32_t kStandardEncoding[256];
extern const uint32_t kWinAnsiEncoding[256];
extern const uint32_t kMacRomanEncoding[256];
extern const uint32_t kMacExpertEncoding[256];
extern const uint32_t kSymbolEncoding[256];
extern const uint32_t kZapfDingbatsEncoding[256];
extern const uint32_t kPdfDocEncoding[256];

struct GlyphNameValue {
    const char* name;
    uint32_t value;
};
constexpr size_t kGlyphNameCount = 244;
extern const GlyphNameValue kGlyphNames[kGlyphNameCount];

// The whole Adobe Glyph List, sorted by name (byte order), each name's first
// character (PDFGlyphList.cpp).
constexpr size_t kAdobeGlyphListCount = 4281;
extern const GlyphNameValue kAdobeGlyphList[kAdobeGlyphListCount];

// The glyph names that a CFF font program refers to by string number below
// 391, and the standard glyph names of a TrueType "post" table, by index.
constexpr size_t kCffStandardStringCount = 391;
extern const char* const kCffStandardStrings[kCffStandardStringCount];
constexpr size_t kMacGlyphNameCount = 258;
extern const char* const kMacGlyphNames[kMacGlyphNameCount];

// Width of each code under the font's built-in encoding (StandardEncoding for
// Helvetica and Times); 0 for codes below 32 and codes without a glyph.
struct StandardFontWidths {
    const char* fontName;
    uint16_t widths[256];
};
constexpr size_t kStandardFontWidthCount = 10;
extern const StandardFontWidths kStandardFontWidths[kStandardFontWidthCount];

}  // namespace fontdata
}  // namespace pdf
}  // namespace brisel
