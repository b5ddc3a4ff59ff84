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
