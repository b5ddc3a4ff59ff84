/*
 * Turns glyph names and encoding names into characters packed as UTF-8 bytes in one integer. The
 * two lookup tables are each built once, on the first call of their accessor, and handed out by
 * reference. A glyph name takes a longer path: its suffix is cut, Thai names are tried, then each
 * part between underscores is resolved to UTF-8 text and the joined text is packed. Unknown parts
 * add nothing, so a name with no known part ends as 0.
 */
#include "pdf/PDFEncodings.h"

#include <algorithm>
#include <cstring>

#include "pdf/PDFConversions.h"
#include "pdf/PDFFontData.h"
#include "pdf/PDFThaiNames.h"

namespace brisel {
namespace pdf {

std::map<std::string, const uint32_t*> buildNamedEncodingTable()
{
    return {
        {"StandardEncoding", fontdata::kStandardEncoding},
        {"WinAnsiEncoding", fontdata::kWinAnsiEncoding},
        {"MacRomanEncoding", fontdata::kMacRomanEncoding},
        {"MacExpertEncoding", fontdata::kMacExpertEncoding},
        {"SymbolEncoding", fontdata::kSymbolEncoding},
        {"ZapfDingbatsEncoding", fontdata::kZapfDingbatsEncoding},
        {"PdfDocEncoding", fontdata::kPdfDocEncoding},
    };
}

const std::map<std::string, const uint32_t*>& namedEncodings()
{
    static const std::map<std::string, const uint32_t*> table = buildNamedEncodingTable();
    return table;
}

std::map<std::string, uint32_t> buildGlyphNameTable()
{
    std::map<std::string, uint32_t> table;
    // A name listed twice keeps its last value, since each assignment overwrites the one before.
    for (const auto& entry : fontdata::kGlyphNames) table[entry.name] = entry.value;
    return table;
}

const std::map<std::string, uint32_t>& glyphNames()
{
    static const std::map<std::string, uint32_t> table = buildGlyphNameTable();
    return table;
}

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The caller must have checked the digits with allHex and the range against the text's size.
// Setting bit 0x20 folds "A"-"F" to lower case.
uint32_t hexValue(const std::string& text, size_t from, size_t count)
{
    uint32_t value = 0;
    for (size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
}

bool isScalarValue(uint32_t cp)
{
    return cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

bool allHex(const std::string& text, size_t from)
{
    for (size_t i = from; i < text.size(); ++i)
        if (!isHexDigit(text[i])) return false;
    return true;
}

// One component of a glyph name as UTF-8; empty when unknown.
std::string componentText(const std::string& part)
{
    static const struct {
        const char* name;
        const char* letters;
    } kLigatures[] = {{"ff", "ff"}, {"fi", "fi"}, {"fl", "fl"}, {"ffi", "ffi"}, {"ffl", "ffl"}, {"st", "st"}};
    // Tried before the glyph list, so these names give separate letters whatever the list holds
    // for them.
    for (const auto& ligature : kLigatures)
        if (part == ligature.name) return ligature.letters;

    const fontdata::GlyphNameValue* begin = fontdata::kAdobeGlyphList;
    const fontdata::GlyphNameValue* end = begin + fontdata::kAdobeGlyphListCount;
    // The binary search needs the list sorted by strcmp order.
    const auto* found = std::lower_bound(begin, end, part, [](const fontdata::GlyphNameValue& entry,
                                                                const std::string& key) {
        return std::strcmp(entry.name, key.c_str()) < 0;
    });
    if (found != end && part == found->name) return packedBytesToString(found->value);

    std::string text;
    // One or more groups of four digits: "uni00410042" has 11 characters, 8 of them digits, and
    // gives "AB". One invalid group discards the whole part.
    if (part.size() >= 7 && (part.size() - 3) % 4 == 0 && part.compare(0, 3, "uni") == 0 && allHex(part, 3)) {
        for (size_t i = 3; i < part.size(); i += 4) {
            const uint32_t cp = hexValue(part, i, 4);
            if (!isScalarValue(cp)) return std::string();
            text += codepointToUtf8String(cp);
        }
        return text;
    }
    if (part.size() >= 5 && part.size() <= 7 && part[0] == 'u' && allHex(part, 1)) {
        const uint32_t cp = hexValue(part, 1, part.size() - 1);
        if (isScalarValue(cp)) return codepointToUtf8String(cp);
    }
    return text;
}

}  // namespace

uint32_t unicodeOfGlyphName(const std::string& name)
{
    // A name that starts with a dot, such as ".notdef", leaves an empty base and so gives 0.
    const std::string base = name.substr(0, name.find('.'));
    if (const uint32_t thai = thaiCharacterOfGlyphName(base)) return packUtf8(codepointToUtf8String(thai));
    std::string text;
    size_t start = 0;
    while (start <= base.size()) {
        size_t stop = base.find('_', start);
        if (stop == std::string::npos) stop = base.size();
        // Empty parts from leading, trailing or doubled underscores are skipped.
        if (stop > start) text += componentText(base.substr(start, stop - start));
        start = stop + 1;
    }
    return packUtf8(text);
}

uint32_t packUtf8(const std::string& text)
{
    // Whole characters only, at most four bytes: a UTF-8 lead byte is never
    // 10xxxxxx, so the cut goes back to one.
    size_t length = std::min<size_t>(text.size(), 4);
    // For C3 A9 E2 82 AC the length goes from 4 to 2, as AC and 82 are continuation bytes, and the
    // result is 0xC3A9.
    while (length < text.size() && length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) value = value * 256 + static_cast<unsigned char>(text[i]);
    return value;
}

}  // namespace pdf
}  // namespace brisel
