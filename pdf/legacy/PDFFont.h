// What the text layout needs of one PDF font: how its codes turn into UTF-8
// (a ToUnicode map, a 256-entry simple encoding) and how wide each glyph is.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brisel {
namespace pdflegacy {

// A code-to-text map read from a ToUnicode CMap. Codes are byte strings of
// one to four bytes; ranges map consecutive codes to consecutive text.
class CMapTrie {
public:
    struct Range {
        uint32_t low = 0;
        uint32_t high = 0;
        std::u16string first;  // destination of low; later codes raise its last unit
        std::vector<std::u16string> list;  // bfrange with an array of destinations
    };

    bool loaded = false;

    void addChar(uint32_t code, unsigned bytes, const std::u16string& text);
    void addRange(uint32_t low, uint32_t high, unsigned bytes, const std::u16string& first);
    void addRangeList(uint32_t low, uint32_t high, unsigned bytes, std::vector<std::u16string> list);
    size_t entries() const { return count_; }

    // Looks up the code at the start of bytes (up to available bytes):
    // true with the UTF-8 text and the number of bytes used on a match;
    // code is the value of the bytes tried last.
    bool lookup(const unsigned char* bytes, size_t available, std::string& text, size_t& used,
                uint32_t& code) const;

private:
    std::map<uint32_t, std::u16string> chars_[4];
    std::vector<Range> ranges_[4];
    size_t count_ = 0;
};

struct FontMetrics {
    uint32_t firstChar = 0;
    std::vector<uint32_t> widths;
    uint32_t missingWidth = 0;
    double fontBBox[4] = {0, 0, 0, 0};
    double ascent = 0;
    double descent = 0;
    double verticalScale = 0.001;
    double horizontalScale = 0.001;
    double fontMatrix[6] = {0.001, 0, 0, 0.001, 0, 0};
};

struct PDFFont {
    std::string subtype;
    std::string baseFont;
    std::string encodingName = "unknown";
    bool hasSimpleEncoding = false;
    const uint32_t* encodingTable = nullptr;  // 256 packed UTF-8 values
    std::vector<uint32_t> ownTable;
    bool isTwoByte = false;
    CMapTrie toUnicode;
    FontMetrics metrics;

    double glyphWidth(uint32_t code) const
    {
        uint32_t w = metrics.missingWidth;
        if (code >= metrics.firstChar && code - metrics.firstChar < metrics.widths.size())
            w = metrics.widths[code - metrics.firstChar];
        return w * metrics.horizontalScale;
    }
    double glyphHeight() const
    {
        double h = metrics.fontBBox[3] != metrics.fontBBox[1] ? metrics.fontBBox[3] - metrics.fontBBox[1]
                                                              : metrics.ascent - metrics.descent;
        return h * metrics.verticalScale;
    }
    double glyphDescent() const { return metrics.descent * metrics.verticalScale; }
};

// The static tables: the seven named simple encodings, the glyph names and
// the metrics of the standard fonts.
const uint32_t* namedEncoding(const std::string& name);
// 0 when the name is unknown; found tells the two apart.
uint32_t glyphNameValue(const std::string& name, bool& found);
// The metrics of one of the fourteen standard fonts, or null.
const FontMetrics* standardFontMetrics(const std::string& name);
// The 1 to 4 bytes of a packed UTF-8 value.
std::string packedBytesToString(uint32_t value);

}  // namespace pdflegacy
}  // namespace brisel
