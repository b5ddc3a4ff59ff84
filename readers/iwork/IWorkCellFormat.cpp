/*
 * Turns a cell's raw text into the text shown for it. formatIWorkCellValue picks a path from the
 * cell's flags and style: durations and dates are read as 32-bit integers and written through a
 * pattern, numbers are read as doubles and written through the style's number format. Both pattern
 * writers scan the pattern once, gather neighbouring field letters into a run and write its field
 * when another character or the end arrives. The parsers give 0 for text without a number, so the
 * paths have no error to report.
 */
#include "readers/iwork/IWorkCellFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "support/Limits.h"

namespace brisel {

namespace {

const char kDefaultDatePattern[] = "dd.MM.yyyy hh:mm a";
const char kDefaultDurationPattern[] = "hhh mmm sss";
const char kEuroSign[] = "\xE2\x82\xAC";

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kCommonYear = 365 * kSecondsPerDay;
constexpr int64_t kLeapYear = 366 * kSecondsPerDay;

// The blanks strtol and strtod skip in the "C" locale.
bool isCBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Anything that is no digit or letter gives 36, which is above every base used here, so a caller's
// test against the base also ends the number at a point, a blank or a sign.
int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 36;
}

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Pads a one-digit value, 7 to "07"; longer values pass unchanged.
std::string twoDigits(int value)
{
    std::string text = std::to_string(value);
    if (text.size() < 2)
        text.insert(0, 1, '0');
    return text;
}

// v + 0.5 cut toward zero. The cast is undefined outside the target range
// (a cell may hold 1e300 or "nan"), so it saturates instead.
int64_t roundHalfUp(double v)
{
    const double r = v + 0.5;
    // A NaN compares false with everything, so it would slip through both range tests below and
    // reach the cast.
    if (std::isnan(r))
        return 0;
    // 2^63 is exact as a double; anything at or beyond it does not fit.
    if (r >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (r <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

// v in fixed notation with decimals digits after the point, written without
// the locale's decimal separator.
std::string fixedText(double v, int decimals)
{
    // The largest double has 309 integer digits; sign and point add two.
    std::string text(320 + static_cast<size_t>(decimals), '\0');
    const std::to_chars_result r =
        std::to_chars(&text[0], &text[0] + text.size(), v, std::chars_format::fixed, decimals);
    // to_chars writes no terminator and reports where it stopped, so the buffer is cut to that
    // length; on an error the text is empty.
    text.resize(r.ec == std::errc() ? static_cast<size_t>(r.ptr - text.data()) : 0);
    return text;
}

// The sign is settled first, then the scale, then the rounding, so a percentage is rounded after
// the multiplication: "0.256" as format type 2 with one decimal becomes 25.6 and gives "25.6%".
// Without ";-" in the format, "-5" in USD with two decimals gives "$5.00".
std::string renderNumber(const std::string& value, const IWorkNumberFormat& format)
{
    double v = parseIWorkDouble(value);
    if (v < 0 && format.format_string.find(";-") == std::string::npos)
        v = -v;
    std::string prefix, suffix;
    if (format.format_type == 1) {
        if (format.currency_code == "EUR")
            prefix = kEuroSign;
        else if (format.currency_code == "USD" || format.currency_code == "MXN")
            prefix = "$";
    } else if (format.format_type == 2) {
        v *= 100;
        suffix = "%";
    }
    // The count comes from the document; a crafted one would make every cell
    // gigabytes long.
    const int decimals = std::min(format.decimal_places, limits::kMaxIWorkDecimalPlaces);
    const std::string number =
        decimals > 0 ? fixedText(v, decimals) : std::to_string(roundHalfUp(v));
    return prefix + number + suffix;
}

// Has to agree with the fields in formatIWorkDate's writeRun: a letter accepted here but unknown
// there disappears from the output. Case matters, as M is the month and m the minute.
bool isDateLetter(char c)
{
    return c == 'd' || c == 'M' || c == 'y' || c == 'Y' || c == 'h' || c == 'm' || c == 's' ||
           c == 'a';
}

bool isDurationLetter(char c) { return c == 'h' || c == 'm' || c == 's'; }

}  // namespace

// Reads up to the first character that is no digit of the base, so "86400.5" gives 86400. "0x1F"
// goes to base 16 and gives 1 * 16 + 15 = 31, "010" gives 8, and "08" gives 0 because 8 is no
// octal digit.
int32_t parseIWorkInteger(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && isCBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '0') {
        // "0x" counts as a prefix only when a hexadecimal digit follows;
        // otherwise the number is the lone 0.
        if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            digitValue(text[i + 2]) < 16) {
            base = 16;
            i += 2;
        } else {
            base = 8;
        }
    }
    // Accumulated as a magnitude and held just past the 32-bit range, where
    // the result saturates as a 32-bit strtol's does.
    const int64_t cap = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i]);
        if (digit >= base)
            break;
        // Capping at every step keeps the product small, at most 2^31 * 16 + 15, so no length of
        // digits can overflow the 64-bit magnitude.
        magnitude = std::min(cap, magnitude * base + digit);
    }
    // The cap of 2^31 is exactly the magnitude of the smallest 32-bit value, so "-2147483648"
    // survives, while the same digits without the sign are clamped to 2147483647.
    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

double parseIWorkDouble(const std::string& text)
{
    // strtod itself follows LC_NUMERIC: a comma locale would cut "3.14" to 3.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (cLocale == locale_t(0))
        return 0;
    return strtod_l(text.c_str(), nullptr, cLocale);
}

// Overwrites the raw value with its rendering, so call it once per value: "7200" becomes "2h 0m
// 0s" with the default pattern, and a second call would read that as 2 seconds. A number without a
// format and a text cell keep their value.
void formatIWorkCellValue(IWorkCell& cell)
{
    const IWorkCellStyle* style = cell.style;
    const IWorkNumberFormat* format = style ? style->number_format : nullptr;
    if (cell.duration) {
        const std::string pattern = style && !style->duration_format.empty()
                                        ? style->duration_format
                                        : kDefaultDurationPattern;
        cell.value = formatIWorkDuration(pattern, parseIWorkInteger(cell.value));
    } else if (cell.date) {
        const std::string pattern =
            style && !style->date_format.empty() ? style->date_format : kDefaultDatePattern;
        cell.value = formatIWorkDate(pattern, parseIWorkInteger(cell.value));
    } else if (cell.number && format) {
        cell.value = renderNumber(cell.value, *format);
    }
}

// Peels whole years, then months, days and clock fields off the seconds. The 32-bit input reaches
// only from December 1932 to January 2069, so the year loops stay short and the year keeps four
// digits.
std::string formatIWorkDate(const std::string& pattern, int32_t seconds)
{
    int64_t rest = seconds;
    int year = 2001;
    int64_t yearLength = kCommonYear;
    int february = 28;
    // Sets the length of the year and of its February together; call it after each change of year,
    // or the month table below belongs to another year.
    auto takeYear = [&] {
        const bool leap = isLeapYear(year);
        yearLength = leap ? kLeapYear : kCommonYear;
        february = leap ? 29 : 28;
    };
    // Steps back a year and adds that year's length until the rest is an offset from its start.
    // For -1 this gives 2000, a leap year, with 31622399 seconds, which is 31 December 11:59:59
    // PM.
    while (rest < 0) {
        --year;
        takeYear();
        rest += yearLength;
    }
    while (rest >= yearLength) {
        rest -= yearLength;
        ++year;
        takeYear();
    }
    const int monthDays[12] = {31, february, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    // With 60 days left in a common year, January takes 31 and February 28, leaving day index 1 of
    // March, written as 2. The bound of 11 keeps the index inside the table.
    while (month < 11 && rest >= monthDays[month] * kSecondsPerDay)
        rest -= monthDays[month++] * kSecondsPerDay;
    const int day = static_cast<int>(rest / kSecondsPerDay);
    rest %= kSecondsPerDay;
    int hour = static_cast<int>(rest / 3600);
    rest %= 3600;
    const int minute = static_cast<int>(rest / 60);
    const int second = static_cast<int>(rest % 60);
    // The marker is chosen before the hour is reduced: 0 becomes 12 AM, 12 becomes 12 PM and 13
    // becomes 1 PM.
    const char* marker = "AM";
    if (hour > 11) {
        marker = "PM";
        hour -= 12;
    }
    if (hour == 0)
        hour = 12;

    std::string out, run;
    // The run is compared as a whole, so different letters need a separator: "hh:mm" writes two
    // fields, "hhmm" is one unknown run and writes nothing. An empty run matches no field, which
    // makes the call harmless between two separators.
    auto writeRun = [&] {
        if (run == "d")
            out += std::to_string(day + 1);
        else if (run == "dd")
            out += twoDigits(day + 1);
        else if (run == "M")
            out += std::to_string(month + 1);
        else if (run == "MM")
            out += twoDigits(month + 1);
        else if (run == "yy" || run == "YY")
            out += twoDigits(year % 100);
        else if (run == "yyyy" || run == "YYYY")
            out += std::to_string(year);
        else if (run == "h")
            out += std::to_string(hour);
        else if (run == "hh")
            out += twoDigits(hour);
        else if (run == "m")
            out += std::to_string(minute);
        else if (run == "mm")
            out += twoDigits(minute);
        else if (run == "s")
            out += std::to_string(second);
        else if (run == "ss")
            out += twoDigits(second);
        else if (run == "a")
            out += marker;
        run.clear();
    };
    for (char c : pattern) {
        if (isDateLetter(c)) {
            run += c;
        } else {
            writeRun();
            out += c;
        }
    }
    // The last run has no character after it to trigger its writing.
    writeRun();
    return out;
}

// Each field takes its unit out of the rest, so the pattern decides how much the next one shows:
// 3725 gives "1h 2m 5s" with "hhh mmm sss", but "62m 5s" with "mmm sss". Division cuts toward
// zero, so a negative duration carries its sign into each nonzero field.
std::string formatIWorkDuration(const std::string& pattern, int32_t seconds)
{
    int32_t rest = seconds;
    std::string out, run;
    auto writeRun = [&] {
        if (run == "hhh" || run == "hhhh") {
            out += std::to_string(rest / 3600) + "h";
            rest %= 3600;
        } else if (run == "mmm" || run == "mmmm") {
            out += std::to_string(rest / 60) + "m";
            rest %= 60;
        } else if (run == "sss" || run == "ssss") {
            out += std::to_string(rest) + "s";
            rest = 0;
        }
        run.clear();
    };
    for (char c : pattern) {
        if (isDurationLetter(c)) {
            run += c;
        } else {
            writeRun();
            out += c;
        }
    }
    writeRun();
    return out;
}

}  // namespace brisel
