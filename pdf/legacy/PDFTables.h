// Generated static tables of the PDF reader (see scripts/generate-pdf-tables.py).
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisel {
namespace pdflegacy {
namespace tables {

// Declares constant lookup data for PDF text: four encodings, ten width tables and a list of glyph
// names. Each encoding and width table has 256 entries, so a single byte can index any of them
// without a range check.
struct GlyphName {
    const char* name;
    uint32_t value;  // packed UTF-8
};

extern const uint32_t kStandardEncoding[256];
extern const uint32_t kWinAnsiEncoding[256];
extern const uint32_t kMacRomanEncoding[256];
extern const uint32_t kPdfDocEncoding[256];
extern const GlyphName kGlyphNames[];
// The array above is declared without a bound, so sizeof cannot give its length here.
extern const size_t kGlyphNameCount;
extern const uint16_t kHelveticaWidths[256];
extern const uint16_t kHelveticaBoldWidths[256];
extern const uint16_t kHelveticaObliqueWidths[256];
extern const uint16_t kHelveticaBoldObliqueWidths[256];
extern const uint16_t kTimesRomanWidths[256];
extern const uint16_t kTimesBoldWidths[256];
extern const uint16_t kTimesItalicWidths[256];
extern const uint16_t kTimesBoldItalicWidths[256];
extern const uint16_t kSymbolWidths[256];
extern const uint16_t kZapfDingbatsWidths[256];

}  // namespace tables
}  // namespace pdflegacy
}  // namespace brisel
