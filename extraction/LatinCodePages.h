// The charset detector at times names an East Asian charset (Big5, GBK,
// Shift_JIS, EUC-*) for text in a Latin single-byte page: Polish or Czech
// in ISO-8859-2 or windows-1250, whose accented letters, one byte each
// between ASCII letters, pass for lead and trail bytes (Big5 trail bytes
// include the ASCII letters). Read that way the text loses every word with
// an accented letter.
#pragma once

#include <string>

namespace brisel {

// The charset to read sample (the head of a text) in, given the detector's
// answer. An East Asian answer gives way to the Latin page that reads the
// most high bytes as letters when the bytes look plainly like a
// single-byte page: nearly every high byte a letter in that page, standing
// alone or in pairs next to ASCII letters (inside words), almost never in
// the long runs that East Asian text is made of. Every other answer stays.
const char* checkEastAsianAnswer(const std::string& sample, const char* answer);

}  // namespace brisel
