// Accents that a page draws as glyphs of their own. Typesetting without
// precomposed letters (TeX's OT1 fonts, for one) puts an accent glyph over
// or beside its letter; the text then holds the letter and a spacing accent
// ("abh¨angig"), which no reader types. These functions tell such accents
// and join them with their letter into the precomposed one, as good text
// extractors do. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brisel {
namespace pdf {

namespace accentdata {
struct Composition {
    uint32_t base;
    uint32_t mark;
    uint32_t composed;
};
constexpr size_t kCompositionCount = 772;
// Sorted by base, then mark (PDFAccentData.cpp).
extern const Composition kCompositions[kCompositionCount];
}  // namespace accentdata

// The combining mark (U+0300 to U+036F) that a spacing accent (diaeresis,
// acute, circumflex, caron, ...) stands for, the mark itself for a
// combining mark; 0 for any other character.
uint32_t combiningMarkOf(uint32_t character);

// The code point of UTF-8 text that holds exactly one character; 0 for
// empty text, several characters or ill-formed bytes.
uint32_t singleCharacter(const std::string& utf8);

// The letter's text with the mark put on it: the precomposed letter where
// Unicode has one (an "a" with U+0308 gives "ä"; the dotless i and j take
// the mark as i and j do), else the letter followed by the combining mark.
// Empty when letter is no single letter.
std::string putAccentOn(const std::string& letter, uint32_t mark);

}  // namespace pdf
}  // namespace brisel
