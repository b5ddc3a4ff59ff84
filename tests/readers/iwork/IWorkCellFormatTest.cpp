/*
 * Checks how spreadsheet cell values become text: dates and durations from a second count and a
 * pattern, whole cells from their kind, style and number format, and integers from their written
 * form. The table-driven suites hand one row at a time to the formatter and compare the result
 * exactly. Cell rows are first assembled into a cell that points to a style, which in turn points
 * to a number format. The last test stands apart because it switches the process-wide numeric
 * locale, so it has to save that locale, read its results and put the locale back in that order.
 */
#include "readers/iwork/IWorkCellFormat.h"

#include <clocale>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

using brisel::IWorkCell;
using brisel::IWorkCellStyle;
using brisel::IWorkNumberFormat;

// Cell rows without a date pattern expect text of this shape too, so a changed default shows up
// there and not in the rows that pass this constant themselves.
const char kDefaultDate[] = "dd.MM.yyyy hh:mm a";
const char kDefaultDuration[] = "hhh mmm sss";

// One row for both the date and the duration suite. The seconds count from the start of 2001 for a
// date and are a plain length for a duration; either may be negative.
struct PatternCase {
    const char* name;
    const char* pattern;
    int32_t seconds;
    const char* expected;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it, a failing row would be
// printed as the raw bytes of the struct.
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

class IWorkDate : public ::testing::TestWithParam<PatternCase> {};

TEST_P(IWorkDate, FollowsTheCalendarFrom2001)
{
    EXPECT_EQ(GetParam().expected, brisel::formatIWorkDate(GetParam().pattern, GetParam().seconds));
}

// A date is the day count plus the time within the day. 46861 is 13 * 3600 + 61, hence 01:01 PM
// and second 1. Negative counts must borrow from the day before: -1 is 23:59:59 on December 31st,
// not a negative time. The smallest 32-bit value is 24855 days and 3:14:08 before 2001, which
// lands on 20:45:52. Midnight and noon are both written as 12, and only the AM or PM field tells
// them apart.
INSTANTIATE_TEST_SUITE_P(Cases, IWorkDate, ::testing::Values(
    PatternCase{"Epoch", kDefaultDate, 0, "01.01.2001 12:00 AM"},
    PatternCase{"SecondBeforeIsInALeapYear", kDefaultDate, -1, "31.12.2000 11:59 PM"},
    PatternCase{"OneCommonYearLater", kDefaultDate, 31536000, "01.01.2002 12:00 AM"},
    PatternCase{"Afternoon", kDefaultDate, 46861, "01.01.2001 01:01 PM"},
    PatternCase{"SingleLetterFields", "d M yy h m s", 46861, "1 1 01 1 1 1"},
    PatternCase{"TwoDigitSeconds", "ss", 46861, "01"},
    PatternCase{"UpperCaseYear", "YYYY/YY", 0, "2001/01"},
    PatternCase{"NoonIsPm", "hh a", 12 * 3600, "12 PM"},
    // 2004 is a leap year: its 60th day is February 29th.
    PatternCase{"LeapDay", "dd.MM.yyyy", (3 * 365 + 59) * 86400, "29.02.2004"},
    PatternCase{"FarPast", "dd.MM.yyyy hh:mm:ss a", std::numeric_limits<int32_t>::min(),
                "13.12.1932 08:45:52 PM"},
    PatternCase{"FarFuture", "dd.MM.yyyy hh:mm:ss a", std::numeric_limits<int32_t>::max(),
                "19.01.2069 03:14:07 AM"},
    // Letters written together are one run, and this one is no field.
    PatternCase{"JoinedFieldsWriteNothing", "yyyyMMdd", 0, ""},
    PatternCase{"OtherLettersAreCopied", "HH:mm", 46861, "HH:01"},
    PatternCase{"UnknownRunBetweenText", "[ddd]", 0, "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

// A type of its own, although the row type is shared, keeps these tests apart from the date tests
// under the same "Cases" prefix.
class IWorkDuration : public ::testing::TestWithParam<PatternCase> {};

// Fields are filled from left to right, and one takes only what the fields before it left over.
// For 3725 the hours take 3600, the minutes 120 of the remaining 125, and the seconds get 5.
TEST_P(IWorkDuration, WritesTheLargerUnitsFirst)
{
    EXPECT_EQ(GetParam().expected,
              brisel::formatIWorkDuration(GetParam().pattern, GetParam().seconds));
}

// A unit missing from the pattern is not lost to the smaller ones: "mmm" alone turns 3725 into 62
// minutes and drops the last 5 seconds. With seconds first nothing remains, so the minutes are 0.
// Negative input follows C++ division, where quotient and remainder both keep the sign: -3725
// gives -1, then -125 gives -2, then -5.
INSTANTIATE_TEST_SUITE_P(Cases, IWorkDuration, ::testing::Values(
    PatternCase{"Default", kDefaultDuration, 3725, "1h 2m 5s"},
    PatternCase{"MinutesAlone", "mmm", 3725, "62m"},
    PatternCase{"FourLetterRuns", "hhhh:ssss", 3725, "1h:125s"},
    PatternCase{"TwoLetterRunsAreNoFields", "hh:mm", 3725, ":"},
    PatternCase{"NegativeCutsTowardZero", kDefaultDuration, -3725, "-1h -2m -5s"},
    PatternCase{"SecondsUseUpTheRest", "sss mmm", 3725, "3725s 0m"}),
    [](const auto& info) { return std::string(info.param.name); });

// One cell through formatIWorkCellValue, with an optional style and number
// format built from the row.
struct CellCase {
    const char* name;
    // The kinds are independent flags, so a row can set several at once to pin the precedence:
    // duration before date, date before number. With none set the cell is text and its value stays
    // untouched.
    bool date, duration, number;
    const char* value;
    // When false the cell gets a null style, and the patterns and format fields of the row have no
    // effect.
    bool styled;
    const char* date_format;
    const char* duration_format;
    // When false the style carries a null number format, and a number cell keeps the text it was
    // written with, such as "3.50" with its trailing zero.
    bool formatted;
    // In these rows 0 writes the bare number, 1 puts a currency sign before it if the code has
    // one, and 2 multiplies by 100 and appends a percent sign.
    int32_t format_type;
    // Negative counts act as 0, and large ones stop at 64.
    int32_t decimal_places;
    const char* currency_code;
    // The rows use it for negative numbers: with a minus after the semicolon the sign is kept, and
    // without a second section it is dropped.
    const char* format_string;
    // Owns its text, unlike the other fields, because the row for capped decimals builds its 64
    // zeros at run time.
    std::string expected;
};

void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

class IWorkCellValue : public ::testing::TestWithParam<CellCase> {};

TEST_P(IWorkCellValue, RendersByKindAndStyle)
{
    const CellCase& c = GetParam();
    IWorkNumberFormat format;
    format.format_type = c.format_type;
    format.decimal_places = c.decimal_places;
    format.currency_code = c.currency_code;
    format.format_string = c.format_string;
    IWorkCellStyle style;
    style.date_format = c.date_format;
    style.duration_format = c.duration_format;
    // The style and the cell hold plain pointers to these locals, so format and style have to stay
    // alive until the formatting call returns.
    style.number_format = c.formatted ? &format : nullptr;
    IWorkCell cell;
    cell.date = c.date;
    cell.duration = c.duration;
    cell.number = c.number;
    cell.style = c.styled ? &style : nullptr;
    cell.value = c.value;
    // The result replaces the input in the same field, which is why the value is checked on the
    // cell afterwards.
    brisel::formatIWorkCellValue(cell);
    EXPECT_EQ(c.expected, cell.value);
}

// The rows are positional, and these names keep their neighbouring booleans readable.
constexpr bool kDate = true, kDuration = true, kNumber = true, kStyled = true, kFormatted = true;
constexpr bool no = false;

// Two kinds of number reading meet here. Durations are read as 32-bit integers with hexadecimal
// and octal prefixes: 4294967301 is 2^32 + 5, so plain truncation would give 5 seconds instead of
// the maximum. Number cells are read as floating point, so "1.5e3" becomes 1500 and 1e300 is held
// to the largest 64-bit integer. The euro literal is split in two because a hexadecimal escape
// takes as many hex digits as follow, and would swallow the 3.
INSTANTIATE_TEST_SUITE_P(Cases, IWorkCellValue, ::testing::Values(
    CellCase{"DateWithoutStyle", kDate, no, no, "46861", no, "", "", no, 0, 0, "", "",
             "01.01.2001 01:01 PM"},
    CellCase{"DateByStylePattern", kDate, no, no, "46861", kStyled, "yyyy-MM-dd hh:mm", "", no, 0,
             0, "", "", "2001-01-01 01:01"},
    CellCase{"EmptyStylePatternFallsBack", kDate, no, no, "0", kStyled, "", "", no, 0, 0, "", "",
             "01.01.2001 12:00 AM"},
    CellCase{"DateValueInHexadecimal", kDate, no, no, "0x10", no, "", "", no, 0, 0, "", "",
             "01.01.2001 12:00 AM"},
    CellCase{"FractionalDateSecondsAreCut", kDate, no, no, "46861.9", kStyled, "ss", "", no, 0, 0,
             "", "", "01"},
    CellCase{"DurationWithoutStyle", no, kDuration, no, "3725", no, "", "", no, 0, 0, "", "",
             "1h 2m 5s"},
    CellCase{"DurationInHexadecimal", no, kDuration, no, "0x10", no, "", "", no, 0, 0, "", "",
             "0h 0m 16s"},
    CellCase{"DurationInOctal", no, kDuration, no, "010", no, "", "", no, 0, 0, "", "",
             "0h 0m 8s"},
    CellCase{"DurationByStylePattern", no, kDuration, no, "3725", kStyled, "", "mmm", no, 0, 0, "",
             "", "62m"},
    // A 64-bit read would wrap to a small count; a 32-bit one saturates.
    CellCase{"HugeDurationSaturates", no, kDuration, no, "4294967301", kStyled, "", "sss", no, 0, 0, "",
             "", "2147483647s"},
    CellCase{"DurationWinsOverDate", kDate, kDuration, kNumber, "60", no, "", "", no, 0, 0, "", "",
             "0h 1m 0s"},
    CellCase{"DateWinsOverNumber", kDate, no, kNumber, "0", kStyled, "yyyy", "", kFormatted, 2, 0,
             "", "", "2001"},
    CellCase{"NotANumberReadsAsZero", no, kDuration, no, "soon", no, "", "", no, 0, 0, "", "",
             "0h 0m 0s"},
    CellCase{"NumberWithoutFormatKeepsItsText", no, no, kNumber, "3.50", kStyled, "", "", no, 0, 0,
             "", "", "3.50"},
    CellCase{"NumberWithoutStyleKeepsItsText", no, no, kNumber, "3.50", no, "", "", no, 0, 0, "",
             "", "3.50"},
    CellCase{"PlainNumber", no, no, kNumber, "3.14159", kStyled, "", "", kFormatted, 0, 2, "", "",
             "3.14"},
    CellCase{"Euro", no, no, kNumber, "3.14159", kStyled, "", "", kFormatted, 1, 2, "EUR", "",
             "\xE2\x82\xAC" "3.14"},
    CellCase{"Dollar", no, no, kNumber, "3.14159", kStyled, "", "", kFormatted, 1, 2, "USD", "",
             "$3.14"},
    CellCase{"Peso", no, no, kNumber, "3.14159", kStyled, "", "", kFormatted, 1, 2, "MXN", "",
             "$3.14"},
    CellCase{"OtherCurrencyHasNoSign", no, no, kNumber, "3.14159", kStyled, "", "", kFormatted, 1,
             2, "GBP", "", "3.14"},
    CellCase{"PercentWithDecimal", no, no, kNumber, "0.256", kStyled, "", "", kFormatted, 2, 1, "",
             "", "25.6%"},
    CellCase{"PercentRounded", no, no, kNumber, "0.256", kStyled, "", "", kFormatted, 2, 0, "", "",
             "26%"},
    CellCase{"NegativeWithSignFormat", no, no, kNumber, "-2.7", kStyled, "", "", kFormatted, 0, 0,
             "", "#,##0;-#,##0", "-2"},
    CellCase{"NegativeLosesItsSign", no, no, kNumber, "-2.7", kStyled, "", "", kFormatted, 0, 0,
             "", "#,##0", "3"},
    CellCase{"NegativeDecimals", no, no, kNumber, "-2.75", kStyled, "", "", kFormatted, 0, 1, "",
             ";-", "-2.8"},
    CellCase{"NegativeDecimalPlacesRound", no, no, kNumber, "7.6", kStyled, "", "", kFormatted, 0,
             -3, "", "", "8"},
    CellCase{"ExponentText", no, no, kNumber, "1.5e3", kStyled, "", "", kFormatted, 0, 0, "", "",
             "1500"},
    // Beyond 32 bits the integer is still written in full.
    CellCase{"LargeInteger", no, no, kNumber, "12345678901.4", kStyled, "", "", kFormatted, 0, 0,
             "", "", "12345678901"},
    CellCase{"HugeValueSaturates", no, no, kNumber, "1e300", kStyled, "", "", kFormatted, 0, 0, "",
             "", "9223372036854775807"},
    CellCase{"NanReadsAsZero", no, no, kNumber, "nan", kStyled, "", "", kFormatted, 0, 0, "", "",
             "0"},
    // A crafted count of decimals is held to a bound.
    CellCase{"DecimalPlacesAreCapped", no, no, kNumber, "1", kStyled, "", "", kFormatted, 0,
             1000000000, "", "", "1." + std::string(64, '0')},
    CellCase{"TextCellKeepsItsText", no, no, no, "0x10", kStyled, "", "", kFormatted, 2, 0, "", "",
             "0x10"}),
    [](const auto& info) { return std::string(info.param.name); });

struct IntegerCase {
    const char* name;
    const char* text;
    int32_t expected;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }

class IWorkInteger : public ::testing::TestWithParam<IntegerCase> {};

// The prefix picks the base: 0x for hexadecimal, a leading 0 for octal, decimal otherwise. Reading
// ends at the first character that is no digit of that base.
TEST_P(IWorkInteger, ReadsAsA32BitStrtolWithBaseZero)
{
    EXPECT_EQ(GetParam().expected, brisel::parseIWorkInteger(GetParam().text));
}

// In "08" the leading zero selects octal, where 8 is no digit, so only the 0 counts. In "0xg" no
// hexadecimal digit follows the prefix, and again the 0 alone is read. The limits are tested on
// both sides: 2147483647 passes unchanged, and one more stays at that value.
INSTANTIATE_TEST_SUITE_P(Cases, IWorkInteger, ::testing::Values(
    IntegerCase{"Decimal", "42", 42},
    IntegerCase{"BlanksAndSign", " \t\n-42x", -42},
    IntegerCase{"Plus", "+7", 7},
    IntegerCase{"Hexadecimal", "0x1f", 31},
    IntegerCase{"UpperHexadecimal", "0XFF", 255},
    IntegerCase{"Octal", "017", 15},
    IntegerCase{"OctalStopsAtEight", "08", 0},
    IntegerCase{"PrefixWithoutDigitsIsZero", "0xg", 0},
    IntegerCase{"Empty", "", 0},
    IntegerCase{"NoDigits", "-", 0},
    IntegerCase{"Max", "2147483647", 2147483647},
    IntegerCase{"SaturatesHigh", "2147483648", 2147483647},
    IntegerCase{"Min", "-2147483648", std::numeric_limits<int32_t>::min()},
    IntegerCase{"SaturatesLow", "-99999999999999999999999", std::numeric_limits<int32_t>::min()},
    IntegerCase{"HexSaturates", "0xFFFFFFFFFF", 2147483647}),
    [](const auto& info) { return std::string(info.param.name); });

// Makes LC_NUMERIC a locale whose decimal separator is a comma: an
// installed one, else one built into dir (glibc's locale sources are not
// always installed; then there is none).
bool useCommaLocale(const brtest::TempDir& dir)
{
    // A failed setlocale returns null and leaves the current locale alone, so the names can be
    // tried in turn.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name))
            return true;
    const std::string build =
        "localedef -i de_DE -f UTF-8 '" + dir.path() + "/de_DE.UTF-8' >/dev/null 2>&1";
    // Only a shell that could not be started ends the attempt here. A localedef that fails is
    // noticed below, when its locale cannot be loaded.
    if (std::system(build.c_str()) == -1)
        return false;
    // glibc looks for locales in this directory while the variable is set. It is needed just for
    // the next call, and the loaded locale stays active after the variable is gone.
    setenv("LOCPATH", dir.path().c_str(), 1);
    const bool made = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    // The separator is checked too: under a locale with a point the test would pass without
    // proving anything.
    return made && std::string(std::localeconv()->decimal_point) == ",";
}

// A document's numbers are written with a point whatever the process's
// locale says.
TEST(IWorkNumbers, IgnoreTheDecimalSeparatorOfTheLocale)
{
    brtest::TempDir dir;
    // Copied into a string because later setlocale calls may overwrite the buffer behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    if (!useCommaLocale(dir)) {
        std::setlocale(LC_NUMERIC, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma can be made here";
    }
    IWorkNumberFormat format;
    format.decimal_places = 2;
    IWorkCellStyle style;
    style.number_format = &format;
    IWorkCell cell;
    cell.style = &style;
    cell.value = "3.14159";
    brisel::formatIWorkCellValue(cell);
    // Has to run while the comma locale is active. A locale-dependent strtod would stop at the
    // point and return 2.
    const double parsed = brisel::parseIWorkDouble("2.5");
    // The locale belongs to the whole process, so it goes back as soon as both results are held,
    // before any check reports and before other tests run.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ("3.14", cell.value);
    EXPECT_EQ(2.5, parsed);
}

}  // namespace
