// Font records: what the text layout needs to turn the codes of a shown
// string into UTF-8 and to place it. One record per distinct font of a
// document, built before any page content is read. Font programs are never
// read: the metrics come from the font dictionary, its descriptor or the
// built-in table of the 14 standard fonts.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdf/CMapTrie.h"

namespace brisel {
namespace pdf {

class PDFDictionary;

// Glyph widths and vertical metrics of one font, in glyph units; also the
// value type of the standard-font table.
struct FontMetrics {
    FontMetrics() { widths.reserve(256); }

    std::string fontName;          // the descriptor's FontName, or the standard font's name
    std::string family;            // family word of a standard font
    uint32_t firstChar = 0;        // code of widths[0]
    uint32_t lastChar = 0;
    double descent = 0;            // negative below the baseline
    std::array<double, 4> fontBBox{{0, 0, 0, 0}};  // llx lly urx ury
    int32_t weight = 0;            // standard fonts: 0 medium, 1 bold, 2 roman
    double capHeight = 0;
    int32_t flags = 0;
    double xHeight = 0;
    double italicAngle = 0;
    double ascent = 0;
    std::vector<uint32_t> widths;  // widths[i] belongs to code firstChar + i
    uint32_t missingWidth = 0;     // width of a code outside widths
    uint32_t leading = 0;
    double verticalScale = 0.001;  // glyph units to text space
    double horizontalScale = 0.001;
    std::array<double, 6> fontMatrix{{0.001, 0, 0, 0.001, 0, 0}};  // a Type3 font's
};

struct PDFFont {
    PDFFont() = default;
    ~PDFFont();
    PDFFont(const PDFFont&) = delete;
    PDFFont& operator=(const PDFFont&) = delete;

    PDFDictionary* fontDictionary = nullptr;  // borrowed from the document's objects
    std::string encodingName = "unknown";     // the Encoding entry, when it is a name
    bool hasSimpleEncoding = false;           // encodingTable is set
    bool hasPredefinedCMap = false;           // codes go through cidMap before toUnicode
    CMapTrie toUnicode;                       // consulted only when loaded
    // Code to CID, of a predefined CMap: the document's one copy, shared by
    // its fonts naming that CMap. Null until loaded.
    std::shared_ptr<const CMapTrie> cidMap;
    // 256 packed UTF-8 values indexed by the code byte; either one of the
    // static named tables or, when ownsEncodingTable, this record's own.
    const uint32_t* encodingTable = nullptr;
    bool ownsEncodingTable = false;
    std::string subtype;                      // Type1, TrueType, Type0, Type3 or MMType1
    std::string baseFont;
    FontMetrics metrics;
    bool isTwoByte = false;                   // a Type0 font: no word spacing
    PDFDictionary* fontDescriptor = nullptr;  // borrowed; a Type0 font's descendant's
    // Decoding position in a string of upper-case hex digits, advanced by
    // the text layout while it decodes a shown string.
    const char* cursor = nullptr;
    uint32_t remaining = 0;
};

// The fonts a page or form names in its resources: resource name (without
// the slash) to the record, borrowed from the document's records.
using FontMap = std::map<std::string, PDFFont*>;

// Standard font name (exact, case-sensitive) to its metrics. Built on first
// use, read-only afterwards, safe to read from any thread.
const std::map<std::string, FontMetrics>& standardFontMetrics();
std::map<std::string, FontMetrics> buildStandardFontMetrics();

// The steps of reading one font dictionary into its record. None of them
// fails on missing or mistyped entries; errors while loading a referenced
// object propagate as Exception.
//
// Subtype, BaseFont, descriptor, two-byte flag and metrics.
void loadFontDictionary(PDFFont& font);
// "Widths" appended to metrics.widths (real numbers rounded, anything else
// as 0).
void loadFontWidths(PDFFont& font);
// The descriptor's entries into metrics; nothing without a descriptor.
void loadFontDescriptor(PDFFont& font);

}  // namespace pdf
}  // namespace brisel
