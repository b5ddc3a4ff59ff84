/*
 * Converts text between UTF-8 and UTF-16, checks and repairs UTF-8, reads and writes numbers and
 * dates, and renders links, tables and lists. Damaged UTF-8 is met in two ways: utf8ToUString
 * decodes whatever bits it finds, while sequenceLength accepts only well-formed sequences and
 * serves both utf8SequenceLength and repairUtf8. Numbers are read through numberStream, and dates
 * build on the strict number read, field by field. The table and list renderers first strip line
 * ends from the caller's own data, then add their separators. No state is kept between calls.
 */
#include "extraction/TextFunctions.h"

#include <algorithm>
#include <cstring>
#include <locale>
#include <sstream>
#include <utility>

#include "extraction/Unicode.h"

namespace brisel {

namespace {

// Writes one decoded sequence as UTF-16. U+1F600 arrives with four bytes: less 0x10000 it is
// 0xF600, whose upper ten bits give the unit 0xD83D and whose lower ten give 0xDE00.
void appendUnits(wvWare::UString& out, uint32_t codePoint, int byteCount)
{
    if (byteCount < 4) {
        out.append(static_cast<wvWare::UChar>(codePoint & 0xFFFF));
        return;
    }
    // Unsigned arithmetic on purpose: an overlong or damaged sequence whose
    // low 21 bits fall below 0x10000 wraps, and its bits are still written.
    uint32_t v = (codePoint & 0x1FFFFF) - 0x10000;
    out.append(static_cast<wvWare::UChar>(0xD800 | ((v >> 10) & 0x3FF)));
    out.append(static_cast<wvWare::UChar>(0xDC00 | (v & 0x3FF)));
}

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// A stream that reads numbers the same way whatever the process locale is.
std::istringstream numberStream(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    return in;
}

// Reads the bytes [from, from + count) of text as a whole integer into field.
bool readField(const std::string& text, std::size_t from, std::size_t count, int& field)
{
    // substr throws when from lies past the end, so both date forms check the length before they
    // call this. A leading blank or sign passes, as in " 5" for a day.
    return stringToIntStrict(text.substr(from, count), field);
}

bool readIsoForm(const std::string& text, std::tm& time)
{
    // YYYY-MM-DDTHH:MM:SS
    if (text.size() < 19)
        return false;
    // The chain stops at the first mismatch, and the fields read up to there stay written in time.
    return readField(text, 0, 4, time.tm_year) && text[4] == '-' &&
           readField(text, 5, 2, time.tm_mon) && text[7] == '-' &&
           readField(text, 8, 2, time.tm_mday) && text[10] == 'T' &&
           readField(text, 11, 2, time.tm_hour) && text[13] == ':' &&
           readField(text, 14, 2, time.tm_min) && text[16] == ':' &&
           readField(text, 17, 2, time.tm_sec);
}

bool readCompactForm(const std::string& text, std::tm& time)
{
    // YYYYMMDD;HHMMSS
    if (text.size() < 15)
        return false;
    return readField(text, 0, 4, time.tm_year) && readField(text, 4, 2, time.tm_mon) &&
           readField(text, 6, 2, time.tm_mday) && text[8] == ';' &&
           readField(text, 9, 2, time.tm_hour) && readField(text, 11, 2, time.tm_min) &&
           readField(text, 13, 2, time.tm_sec);
}

void removeTrailingNewline(std::string& text)
{
    if (text.size() < 2)
        return;
    // Searching from the second-to-last byte finds the first of two closing line ends: of "ab"
    // with two of them one stays, of "ab" with one none does.
    std::size_t at = text.find('\n', text.size() - 2);
    if (at != std::string::npos)
        text.erase(at, 1);
}

}  // namespace

wvWare::UString utf8ToUString(const std::string& text)
{
    wvWare::UString out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        unsigned char c = text[i++];
        if (c < 0x80) {
            out.append(static_cast<wvWare::UChar>(c));
            continue;
        }
        // The five-bit mask fits a two-byte lead. A four-byte lead keeps one marker bit, which
        // three shifts move to bit 22, where the 21-bit mask in appendUnits drops it. E2 82 AC
        // gives 0x20AC.
        uint32_t codePoint = c & 0x1F;
        int byteCount = 1;
        while (i < n && isContinuation(text[i])) {
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
            ++byteCount;
            ++i;
        }
        appendUnits(out, codePoint, byteCount);
    }
    return out;
}

std::string ustringToUtf8(const wvWare::UString& text)
{
    std::string out;
    const std::size_t n = text.length();
    for (std::size_t i = 0; i < n; ++i) {
        uint32_t value = text[i];
        // Packing keeps both halves visible to codepointToUtf8: D83D and DE00 become 0xD83DDE00.
        // The increment inside the packing takes the low half out of the loop's next round.
        if (isHighSurrogate(value) && i + 1 < n && isLowSurrogate(text[i + 1]))
            value = (value << 16) + text[++i];
        if (value != 0)
            out += codepointToUtf8(value);
    }
    return out;
}

size_t utf8Prefix(const std::string& text, size_t limit)
{
    size_t end = std::min(limit, text.size());
    // Steps back to the lead byte of the character that the limit would split: C3 A9 with limit 1
    // gives 0. When end is the text's size nothing is split, and the text is kept whole.
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

std::string codepointToUtf8(uint32_t v)
{
    // A surrogate alone, or a "pair" whose halves are not high and low, has
    // no UTF-8 form; its bytes would make the whole text invalid UTF-8.
    const bool pair = v > 0xFFFF && isHighSurrogate(v >> 16) && isLowSurrogate(v & 0xFFFF);
    if ((v > 0xFFFF && !pair) || isHighSurrogate(v) || isLowSurrogate(v))
        v = 0xFFFD;
    std::string out;
    if (v < 0x80) {
        out += static_cast<char>(v);
    } else if (v < 0x800) {
        out += static_cast<char>(0xC0 | (v >> 6));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v > 0xFFFF) {
        // Joins the ten payload bits of each half: 0xD83DDE00 gives 0xF400 | 0x200, and with
        // 0x10000 added 0x1F600, written as F0 9F 98 80.
        uint32_t cp = 0x10000 + (((v & 0x3FF0000) >> 6) | (v & 0x3FF));
        out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (v >> 12));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    }
    return out;
}

namespace {

// utf8SequenceLength over raw bytes, inline for the scan below.
inline std::size_t sequenceLength(const unsigned char* p, std::size_t left)
{
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return 1;
    // The second byte's range depends on the lead (RFC 3629, section 4):
    // it shuts out overlong forms, surrogates and values past U+10FFFF.
    std::size_t length = 0;
    // Bounds for the second byte alone; later bytes need only be continuations. ED A0 80, a
    // surrogate, fails because A0 is above 9F.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so that p[1] is not read past the end of the text.
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (!isContinuation(p[k]))
            return 0;
    return length;
}

// The offset of the first byte at or after from that starts no
// well-formed sequence, or the text's size. Runs of ASCII are passed eight
// bytes at a time: most text is mostly ASCII, and every plain-text file
// read as UTF-8 goes through here.
std::size_t firstMalformed(const std::string& text, std::size_t from)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = from;
    while (i < n) {
        if (n - i >= 8) {
            // Copied rather than read through a cast pointer, since p + i need not be aligned for
            // a 64-bit load. The mask tests the top bit of all eight bytes alike, so byte order
            // does not matter.
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Two-byte letters (Latin, Greek, Cyrillic) are the most common.
        if (lead >= 0xC2 && lead <= 0xDF && n - i >= 2 && isContinuation(p[i + 1])) {
            i += 2;
            continue;
        }
        const std::size_t length = sequenceLength(p + i, n - i);
        if (length == 0)
            return i;
        i += length;
    }
    return n;
}

}  // namespace

// REQUIRES: at is below text.size(), because the lead byte is read before any length is checked.
std::size_t utf8SequenceLength(const std::string& text, std::size_t at)
{
    return sequenceLength(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at);
}

std::string repairUtf8(std::string text)
{
    std::size_t bad = firstMalformed(text, 0);
    if (bad == text.size())
        return text;
    // Only the part from the first malformed byte on is written anew: a
    // text cut inside its last character costs no copy of the rest.
    const std::string tail = text.substr(bad);
    text.resize(bad);
    std::size_t copied = 0;
    // tail begins with a malformed byte, hence the start at 0. Each round copies the good bytes
    // since the last mark, writes U+FFFD and skips one byte, so a cut-off E2 82 gives two marks.
    // For FF 62 the loop runs once, and the append after it adds the 62.
    for (bad = 0; bad < tail.size(); bad = firstMalformed(tail, copied)) {
        text.append(tail, copied, bad - copied);
        text += "\xEF\xBF\xBD";
        copied = bad + 1;
    }
    text.append(tail, copied, std::string::npos);
    return text;
}

int32_t stringToInt(const std::string& text)
{
    int value = 0;
    std::istringstream in = numberStream(text);
    in >> value;
    return value;
}

bool stringToIntStrict(const std::string& text, int& value)
{
    std::istringstream in = numberStream(text);
    in >> value;
    // The end is reached only when the digits run up to it; a blank or letter after them stops the
    // read earlier and leaves eof unset.
    return !in.fail() && in.eof();
}

std::string intToString(int32_t value)
{
    return std::to_string(value);
}

std::string uintToString(uint32_t value)
{
    return std::to_string(value);
}

std::string dateToString(const std::tm& time)
{
    if (time.tm_year == 0)
        return std::string();
    char buffer[64];
    // strftime returns 0 when the text does not fit the buffer, which makes the result empty.
    std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &time);
    return std::string(buffer, length);
}

bool stringToDate(const std::string& text, std::tm& time)
{
    // The compact form reads all six fields again, so its success overwrites whatever a failed
    // first attempt left behind. A date in January 2024 ends with tm_year 124 and tm_mon 0.
    if (readIsoForm(text, time) || readCompactForm(text, time)) {
        time.tm_year -= 1900;
        time.tm_mon -= 1;
        return true;
    }
    // 101 is the year 2001 in this field; being nonzero, it makes dateToString print a date
    // instead of an empty text.
    time.tm_year = 101;
    return false;
}

std::string formatUrl(const std::string& url, const std::string& linkText, const OutputStyle& style)
{
    std::string out;
    switch (style.urlStyle) {
    case URL_STYLE_TEXT_ONLY:
        out = linkText;
        break;
    case URL_STYLE_UNDERSCORED:
        // Without link text the result is empty rather than two bare underscores; "my site" gives
        // "_my_site_".
        if (linkText.empty())
            break;
        out = "_";
        for (char c : linkText)
            out += c == ' ' ? '_' : c;
        out += "_";
        break;
    default:
        if (!url.empty())
            out = "<" + url + ">";
        out += linkText;
        break;
    }
    return out;
}

std::string formatTable(std::vector<std::vector<std::string>>& table, const OutputStyle& style)
{
    // Must run before the cells are joined: a line end left in a cell would break its row in two.
    removeCellNewlines(table);
    std::string out;
    for (const std::vector<std::string>& row : table) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            out += row[i];
            switch (style.tableStyle) {
            case TABLE_STYLE_TABS:
                // The line end hangs on the last cell, so a row without cells adds nothing to the
                // output.
                out += i + 1 == row.size() ? '\n' : '\t';
                break;
            case TABLE_STYLE_BLANKS:
                out += ' ';
                break;
            default:
                out += '\n';
                break;
            }
        }
    }
    return out;
}

std::string formatList(std::vector<std::string>& items, const OutputStyle& style)
{
    removeItemNewlines(items);
    std::string out;
    for (const std::string& item : items) {
        out += style.listStyle.getPrefix();
        out += item;
        out += '\n';
    }
    return out;
}

std::string formatNumberedList(std::vector<std::string>& items)
{
    removeItemNewlines(items);
    std::string out;
    int number = 0;
    for (const std::string& item : items) {
        // Incremented before use, so each list starts at 1.
        out += std::to_string(++number) + ". ";
        out += item;
        out += '\n';
    }
    return out;
}

bool removeItemNewlines(std::vector<std::string>& items)
{
    if (items.empty())
        return false;
    for (std::string& item : items)
        removeTrailingNewline(item);
    return true;
}

bool removeCellNewlines(std::vector<std::vector<std::string>>& table)
{
    if (table.empty())
        return false;
    for (std::vector<std::string>& row : table) {
        for (std::string& cell : row)
            removeTrailingNewline(cell);
    }
    return true;
}

}  // namespace brisel
