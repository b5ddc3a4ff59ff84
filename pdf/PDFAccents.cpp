#include "pdf/PDFAccents.h"

#include <algorithm>

#include "pdf/PDFConversions.h"

namespace brisel {
namespace pdf {

namespace {

// A spacing accent and the mark it stands for. The ASCII grave, circumflex
// and tilde are included: fonts name their accent glyphs so, and only a
// glyph that overlaps its letter is ever taken as an accent.
struct SpacingAccent {
    uint32_t accent;
    uint32_t mark;
};
constexpr SpacingAccent kSpacingAccents[] = {
    {0x005E, 0x0302}, {0x0060, 0x0300}, {0x007E, 0x0303}, {0x00A8, 0x0308}, {0x00AF, 0x0304},
    {0x00B4, 0x0301}, {0x00B8, 0x0327}, {0x02C6, 0x0302}, {0x02C7, 0x030C}, {0x02C9, 0x0304},
    {0x02D8, 0x0306}, {0x02D9, 0x0307}, {0x02DA, 0x030A}, {0x02DB, 0x0328}, {0x02DC, 0x0303},
    {0x02DD, 0x030B},
};

bool isLetter(uint32_t c)
{
    // Letters of the scripts whose accents fonts draw apart: Latin, Greek
    // and Cyrillic (the compositions below cover no others).
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) ||
           (c >= 0x370 && c <= 0x3FF) || (c >= 0x400 && c <= 0x4FF) || (c >= 0x1E00 && c <= 0x1FFF);
}

uint32_t compose(uint32_t base, uint32_t mark)
{
    const accentdata::Composition* begin = accentdata::kCompositions;
    const accentdata::Composition* end = begin + accentdata::kCompositionCount;
    const accentdata::Composition key{base, mark, 0};
    const auto* found = std::lower_bound(begin, end, key, [](const accentdata::Composition& a,
                                                             const accentdata::Composition& b) {
        return a.base != b.base ? a.base < b.base : a.mark < b.mark;
    });
    return found != end && found->base == base && found->mark == mark ? found->composed : 0;
}

}  // namespace

uint32_t combiningMarkOf(uint32_t character)
{
    if (character >= 0x300 && character <= 0x36F) return character;
    for (const SpacingAccent& a : kSpacingAccents)
        if (a.accent == character) return a.mark;
    return 0;
}

uint32_t singleCharacter(const std::string& utf8)
{
    if (utf8.empty()) return 0;
    const unsigned char lead = static_cast<unsigned char>(utf8[0]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || utf8.size() != length) return 0;
    uint32_t cp = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return cp;
}

std::string putAccentOn(const std::string& letter, uint32_t mark)
{
    uint32_t base = singleCharacter(letter);
    if (!isLetter(base)) return std::string();
    // A dotless i or j is what typesetting puts under an accent above.
    if (base == 0x131 && mark != 0x327 && mark != 0x328) base = 'i';
    if (base == 0x237) base = 'j';
    if (uint32_t composed = compose(base, mark)) return codepointToUtf8String(composed);
    return codepointToUtf8String(base) + codepointToUtf8String(mark);
}

}  // namespace pdf
}  // namespace brisel
