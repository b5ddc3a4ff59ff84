/*
 * Answers the lookups text layout needs from a font: text for character codes, tables by encoding
 * or glyph name, and metrics of the standard fonts. A CMapTrie is filled through its three add
 * methods and then queried by lookup(), which returns UTF-8 made by utf16ToUtf8(). The free
 * functions read shared tables, so the pointers they return are not the caller's to free.
 */
#include "pdf/legacy/PDFFont.h"

#include <cstring>

#include "extraction/TextFunctions.h"
#include "pdf/legacy/PDFTables.h"
#include "support/Limits.h"

namespace brisel {
namespace pdflegacy {

namespace {

std::string utf16ToUtf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out += codepointToUtf8(unit * 65536 + text[i + 1]);
            ++i;
        } else if (unit != 0) {
            out += codepointToUtf8(unit);
        }
    }
    return out;
}

// A null widths leaves the list empty, so glyphWidth() falls back on missing: 600 for Courier, or
// 0.6 at the default scale. Otherwise widths must point to 256 values, indexed by code since
// firstChar stays 0.
FontMetrics standardEntry(double llx, double lly, double urx, double ury, double ascent, double descent,
                          const uint16_t* widths, uint32_t missing)
{
    FontMetrics m;
    m.fontBBox[0] = llx;
    m.fontBBox[1] = lly;
    m.fontBBox[2] = urx;
    m.fontBBox[3] = ury;
    m.ascent = ascent;
    m.descent = descent;
    m.missingWidth = missing;
    if (widths) m.widths.assign(widths, widths + 256);
    return m;
}

const std::map<std::string, FontMetrics>& standardFonts()
{
    using namespace tables;
    // Built on the first call and constant afterwards, so pointers to its entries stay valid.
    static const std::map<std::string, FontMetrics> fonts{
        {"Courier", standardEntry(-6, -249, 639, 803, 627, -194, nullptr, 600)},
        {"Courier-Bold", standardEntry(-88, -249, 697, 811, 627, -194, nullptr, 600)},
        {"Courier-Oblique", standardEntry(-49, -249, 749, 803, 627, -194, nullptr, 600)},
        {"Courier-BoldOblique", standardEntry(-49, -249, 758, 811, 627, -194, nullptr, 600)},
        {"Helvetica", standardEntry(-166, -225, 1000, 931, 718, -207, kHelveticaWidths, 0)},
        {"Helvetica-Bold", standardEntry(-170, -228, 1003, 962, 718, -207, kHelveticaBoldWidths, 0)},
        {"Helvetica-Oblique", standardEntry(-171, -225, 1116, 931, 718, -207, kHelveticaObliqueWidths, 0)},
        {"Helvetica-BoldOblique", standardEntry(-175, -228, 1114, 962, 718, -207, kHelveticaBoldObliqueWidths, 0)},
        {"Times-Roman", standardEntry(-168, -218, 1000, 898, 683, -217, kTimesRomanWidths, 0)},
        {"Times-Bold", standardEntry(-168, -218, 1000, 935, 683, -217, kTimesBoldWidths, 0)},
        {"Times-Italic", standardEntry(-169, -217, 1010, 883, 683, -217, kTimesItalicWidths, 0)},
        {"Times-BoldItalic", standardEntry(-200, -218, 996, 921, 683, -217, kTimesBoldItalicWidths, 0)},
        {"Symbol", standardEntry(-180, -293, 1090, 1010, 0, 0, kSymbolWidths, 0)},
        {"ZapfDingbats", standardEntry(-1, -143, 981, 820, 0, 0, kZapfDingbatsWidths, 0)},
    };
    return fonts;
}

}  // namespace

// Codes are kept apart by byte length, so 0x41 in one byte and 0x0041 in two are different keys.
// Adding a code again replaces its text but still raises count_.
void CMapTrie::addChar(uint32_t code, unsigned bytes, const std::u16string& text)
{
    if (bytes < 1 || bytes > 4) return;
    chars_[bytes - 1][code] = text;
    ++count_;
}

void CMapTrie::addRange(uint32_t low, uint32_t high, unsigned bytes, const std::u16string& first)
{
    if (bytes < 1 || bytes > 4 || high < low) return;
    Range r;
    r.low = low;
    // An overlong range keeps only its first kMaxPdfCMapRangeSize codes. The high < low test above
    // keeps the subtraction from wrapping.
    r.high = high - low >= limits::kMaxPdfCMapRangeSize ? low + limits::kMaxPdfCMapRangeSize - 1 : high;
    r.first = first;
    ranges_[bytes - 1].push_back(std::move(r));
    ++count_;
}

// Keeps high as given, unlike addRange(), because lookup() checks each offset against the length
// of the list.
void CMapTrie::addRangeList(uint32_t low, uint32_t high, unsigned bytes, std::vector<std::u16string> list)
{
    if (bytes < 1 || bytes > 4 || high < low) return;
    Range r;
    r.low = low;
    r.high = high;
    r.list = std::move(list);
    ranges_[bytes - 1].push_back(std::move(r));
    ++count_;
}

// Tries the shortest code first and, at each length, single characters before ranges, so a
// one-byte match hides longer codes that begin with the same byte. Bytes join high first: 01 41 is
// tried as 0x01, then as 0x0141. Without a match, text and used keep their old values.
bool CMapTrie::lookup(const unsigned char* bytes, size_t available, std::string& text, size_t& used,
                      uint32_t& code) const
{
    uint32_t value = 0;
    for (unsigned n = 1; n <= 4 && n <= available; ++n) {
        value = (value << 8) | bytes[n - 1];
        code = value;
        auto c = chars_[n - 1].find(value);
        if (c != chars_[n - 1].end()) {
            text = utf16ToUtf8(c->second);
            used = n;
            return true;
        }
        // Later ranges override earlier ones, as later CMap lines do.
        for (auto r = ranges_[n - 1].rbegin(); r != ranges_[n - 1].rend(); ++r) {
            if (value < r->low || value > r->high) continue;
            uint32_t offset = value - r->low;
            // A range with neither list nor text also lands here and is passed over, which keeps
            // t.back() below from an empty string.
            if (!r->list.empty() || r->first.empty()) {
                if (offset >= r->list.size()) continue;
                text = utf16ToUtf8(r->list[offset]);
            } else {
                std::u16string t = r->first;
                // With low 0x20 and first "A", code 0x22 has offset 2 and gives "C". Nothing
                // carries into the unit before the last.
                t.back() = static_cast<char16_t>(t.back() + offset);
                text = utf16ToUtf8(t);
            }
            used = n;
            return true;
        }
    }
    return false;
}

const uint32_t* namedEncoding(const std::string& name)
{
    using namespace tables;
    if (name == "StandardEncoding") return kStandardEncoding;
    if (name == "WinAnsiEncoding") return kWinAnsiEncoding;
    if (name == "MacRomanEncoding") return kMacRomanEncoding;
    if (name == "PdfDocEncoding") return kPdfDocEncoding;
    return nullptr;
}

uint32_t glyphNameValue(const std::string& name, bool& found)
{
    // Built once, on first use; if the table repeats a name, the later value wins.
    static const std::map<std::string, uint32_t> names = [] {
        std::map<std::string, uint32_t> m;
        for (size_t i = 0; i < tables::kGlyphNameCount; ++i) m[tables::kGlyphNames[i].name] = tables::kGlyphNames[i].value;
        return m;
    }();
    auto it = names.find(name);
    found = it != names.end();
    return found ? it->second : 0;
}

// Matches whole names only: a name with a subset prefix, such as ABCDEF+Helvetica, gives null.
const FontMetrics* standardFontMetrics(const std::string& name)
{
    auto it = standardFonts().find(name);
    return it == standardFonts().end() ? nullptr : &it->second;
}

// Writes the bytes high first without leading zero bytes: 0xC3A9 becomes C3 A9. The lowest byte is
// written in any case, so 0 gives one zero byte.
std::string packedBytesToString(uint32_t value)
{
    std::string out;
    if (value > 0xFFFFFF) out += static_cast<char>(value >> 24);
    if (value > 0xFFFF) out += static_cast<char>((value >> 16) & 0xFF);
    if (value > 0xFF) out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
    return out;
}

}  // namespace pdflegacy
}  // namespace brisel
