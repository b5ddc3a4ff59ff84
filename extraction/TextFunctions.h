// The conversions and renderers that all readers share: UTF-8 <-> UTF-16,
// decimal numbers, the layer's date text, and tables, lists and links
// rendered by an OutputStyle.
//
// Text is UTF-8 in byte strings. Nothing here rejects input: malformed UTF-8
// and unpaired surrogates are converted by fixed arithmetic (see each
// function), so that a damaged document still yields its readable parts.
// Calendar times are std::tm (year - 1900, month 0..11); a year field of 0
// means "no date". All functions are safe to call from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "extraction/OutputStyle.h"
#include "support/UString.h"

namespace brisel {

// UTF-8 to UTF-16, byte by byte. A lead byte contributes its low 5 bits, each
// following 10xxxxxx byte 6 more; the sequence ends at the first other byte
// (read again as the next character) or at the end. Fewer than 4 bytes give
// the low 16 bits as one unit, 4 or more a surrogate pair from the low 21
// bits. A stray continuation byte starts a sequence of its own.
wvWare::UString utf8ToUString(const std::string& text);

// UTF-16 to UTF-8. A high surrogate followed by a low one is packed
// (high * 65536 + low) and written as one four-byte sequence; a surrogate
// without its other half is U+FFFD, and the unit after it is read on its
// own. NUL units are dropped. The result is always valid UTF-8.
std::string ustringToUtf8(const wvWare::UString& text);

// The 1 to 4 UTF-8 bytes of a UTF-16 unit, or of a surrogate pair packed as
// high * 65536 + low. A lone surrogate unit, or a value above 0xFFFF that is
// no such pair, gives U+FFFD.
std::string codepointToUtf8(uint32_t value);

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at
// text[at], or 0 when none does there: a stray continuation byte, an
// overlong form, a surrogate, a value beyond U+10FFFF, a sequence cut short.
std::size_t utf8SequenceLength(const std::string& text, std::size_t at);

// text with every byte that starts no well-formed UTF-8 sequence replaced
// by U+FFFD; well-formed text comes back as it is.
std::string repairUtf8(std::string text);

// The signed decimal integer at the start of text (leading white space and a
// sign allowed; the rest ignored), as a formatted stream read gives it: 0
// when there is none, the range's end when it does not fit.
int32_t stringToInt(const std::string& text);

// The same read into value; true only when it succeeded and used the whole
// text ("42" and " 42" succeed; "42 ", "4x" and "" fail). value is written
// as the read leaves it, also on failure.
bool stringToIntStrict(const std::string& text, int& value);

// Decimal text without leading zeros or blanks.
std::string intToString(int32_t value);
std::string uintToString(uint32_t value);

// "YYYY-MM-DD HH:MM:SS", or "" when the year field is 0. Fields out of their
// ranges are written as numbers all the same.
std::string dateToString(const std::tm& time);

// Reads "YYYY-MM-DDTHH:MM:SS" (19 bytes or more; the rest, such as a time
// zone, ignored) or else "YYYYMMDD;HHMMSS" (15 bytes or more) into time,
// without range checks, and makes the year and month std::tm-based. On
// failure the year field is set to 101, the fields the attempts wrote keep
// their values, and the result is false. Fields neither form names are
// left alone.
bool stringToDate(const std::string& text, std::tm& time);

// One link rendered by style.urlStyle.
std::string formatUrl(const std::string& url, const std::string& linkText, const OutputStyle& style);

// A table (rows of cell texts) rendered by style.tableStyle, after
// removeCellNewlines has run over it in place.
std::string formatTable(std::vector<std::vector<std::string>>& table, const OutputStyle& style);

// Each item after the list prefix, one per line, after removeItemNewlines
// has run over the list in place.
std::string formatList(std::vector<std::string>& items, const OutputStyle& style);

// Each item after its number ("1. ", "2. ", ...), one per line, after
// removeItemNewlines has run over the list in place.
std::string formatNumberedList(std::vector<std::string>& items);

// In every item of two or more bytes, removes the first "\n" found from the
// second-to-last byte on (a trailing line end that would double the one the
// list adds). False, with nothing changed, for an empty list.
bool removeItemNewlines(std::vector<std::string>& items);

// The same for every cell of every row; false only for an empty table.
bool removeCellNewlines(std::vector<std::vector<std::string>>& table);

// The length of the longest prefix of text, at most limit bytes, that ends
// between two UTF-8 characters.
size_t utf8Prefix(const std::string& text, size_t limit);

}  // namespace brisel
