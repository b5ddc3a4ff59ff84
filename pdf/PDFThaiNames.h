// Glyph names that Thai TrueType fonts give their glyphs: the Unicode
// character name in camel case ("ThaiCharacterKoKai"), with suffixes for the
// shifted forms of tone marks and vowels ("ThaiCharacterMaiEkLowLeft") and
// "_" between the parts of a name with a hyphen ("ThaiCharacterMaiHan_akat").
// None of them is in the Adobe Glyph List. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brisel {
namespace pdf {

namespace thainames {
struct ThaiName {
    const char* name;  // lower case, without spaces and hyphens
    uint32_t codepoint;
};
constexpr size_t kThaiNameCount = 87;
extern const ThaiName kThaiNames[kThaiNameCount];  // sorted by name (PDFThaiNames.cpp)
}  // namespace thainames

// The Thai character a glyph name of that form stands for; 0 for any other
// name.
uint32_t thaiCharacterOfGlyphName(const std::string& name);

}  // namespace pdf
}  // namespace brisel
