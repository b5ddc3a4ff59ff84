// The font encodings of TeX's text fonts, for Type 3 fonts whose glyph
// names only number their glyphs ("a65", as bitmap fonts of TeX documents
// are named): the number is the glyph's code in the TeX font, and what it
// stands for depends on the font's encoding, OT1 for fonts of 128 glyphs,
// T1 (Cork) for those that use the upper half. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace brisel {
namespace pdf {

// The code a numbering glyph name gives: one or two letters and a decimal
// number below 256 ("a65", "g7"); -1 for any other name.
int numberedGlyphCode(const std::string& name);

// The text (UTF-8) of a code of a TeX font, in the T1 encoding when cork is
// set, else in OT1; empty for codes without a character (the compound-word
// mark).
std::string texFontCharacter(int code, bool cork);

}  // namespace pdf
}  // namespace brisel
