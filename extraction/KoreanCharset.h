// A guess at Korean legacy text that the charset detector does not name:
// uchardet knows EUC-KR's 2,350 syllables only, so CP949 text with any of
// its other syllables, and Johab text, get no answer and would be read as
// ASCII (every Hangul byte dropped).
#pragma once

#include <string>

namespace brisel {

// "CP949" or "JOHAB" when sample (the head of a text) decodes without error
// in that charset to Hangul text made largely of the syllables Korean uses
// most; nullptr otherwise (including for text in neither charset).
const char* guessKoreanCharset(const std::string& sample);

}  // namespace brisel
