// Russian text has five legacy code pages in common use (CP866 from DOS,
// KOI8-R and KOI8-U from Unix mail, CP1251 from Windows, ISO-8859-5), and a
// Mac one. They put the same 66 letters at different bytes, so text read in
// the wrong one still looks like Cyrillic, but not like words. The
// charset detector confuses them on short text, and names no Cyrillic page
// at all for text that also holds box drawing or typographic quotes (CP866
// tables come out as EUC-JP, CP1251 with dashes as a Western page): the
// text then loses most of its words, or is refused for its controls.
#pragma once

#include <string>

namespace brisel {

// The charset to read sample (the head of a text) in, given the detector's
// answer (nullptr for none). Each Cyrillic page is scored by how Russian
// the text looks in it: likely letter pairs count for it; letters glued to
// Latin ones, a small letter before a capital, a letter three times in a
// row and bytes that are no letter, box piece or punctuation count against.
// An answer that is a Cyrillic page gives way to a page that scores
// higher; any other single-byte or East Asian answer (or none) only to a
// page whose score says plainly Russian. Unicode answers stay.
const char* checkCyrillicCodePage(const std::string& sample, const char* answer);

}  // namespace brisel
