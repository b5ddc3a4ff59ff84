/*
 * Checks the helpers that turn extracted data into text: conversion between UTF-8 and UTF-16,
 * repair of bad UTF-8, reading and writing of numbers and dates, and the layout of links, tables
 * and lists. The two conversions treat bad input differently. Towards UTF-16 the bits are combined
 * without a check, while towards UTF-8 an unpaired surrogate becomes U+FFFD. The list and table
 * functions also strip line ends from the caller's own strings, so their arguments are changed by
 * the call.
 */
#include "extraction/TextFunctions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <locale>
#include <string>
#include <vector>

namespace brisel {
namespace {

using namespace std::string_literals;
using Units = std::u16string;

struct Utf8Case {
    const char* name;
    std::string utf8;
    Units utf16;
};

class Utf8ToUStringTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUStringTest, FollowsTheArithmetic)
{
    EXPECT_EQ(utf8ToUString(GetParam().utf8).str(), GetParam().utf16);
}

// The stray 0xA9 keeps its low five bits, 0x09. The cut-short lead gives 0x02 * 64 + 0x02 = 0x82.
// In the last two rows the low 21 bits are 0, and 0 - 0x10000 wraps to 0xFFFF0000. Its bits 10 to
// 19 are 0x3C0 and its low ten bits are 0, which makes the pair 0xDBC0, 0xDC00.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUStringTest,
    ::testing::Values(
        Utf8Case{"AsciiAndFinalTwoByte", "A\xC3\xA9", u"A\u00E9"},
        Utf8Case{"ThreeByte", "\xE2\x82\xAC", u"\u20AC"},
        Utf8Case{"FourByteToPair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        Utf8Case{"Empty", "", u""},
        // A lone continuation byte is a sequence of its own: low 5 bits only.
        Utf8Case{"StrayContinuation", "\xA9z", Units{0x09, 'z'}},
        // A lead byte cut short by an ASCII byte ends there; the ASCII byte
        // is read again.
        Utf8Case{"CutShortLead", "\xE2\x82" "A", Units{0x82, 'A'}},
        Utf8Case{"LeadAtEnd", "a\xC3", Units{'a', 0x03}},
        // Five continuation bytes: still a pair, from the low 21 bits.
        Utf8Case{"OverlongRun", "\xF8\x88\x80\x80\x80", Units{0xDBC0, 0xDC00}},
        // Four bytes whose low 21 bits are below 0x10000 wrap when 0x10000
        // is subtracted, and the wrapped bits are written.
        Utf8Case{"OverlongFourByte", "\xF0\x80\x80\x80", Units{0xDBC0, 0xDC00}}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

// The UTF-16 side is a string of units with its own length, so a row can hold a NUL or half a
// pair.
struct UStringCase {
    const char* name;
    Units utf16;
    std::string utf8;
};

class UStringToUtf8Test : public ::testing::TestWithParam<UStringCase> {};

TEST_P(UStringToUtf8Test, FollowsTheArithmetic)
{
    EXPECT_EQ(ustringToUtf8(wvWare::UString(GetParam().utf16)), GetParam().utf8);
}

// In HighThenHigh the first unit alone is lost. The second must be looked at afresh, or it would
// not find its partner 0xDE00.
INSTANTIATE_TEST_SUITE_P(
    Cases, UStringToUtf8Test,
    ::testing::Values(
        UStringCase{"Pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        UStringCase{"NulDropped", Units{0}, ""},
        UStringCase{"NulInsideDropped", Units{'a', 0, 'b'}, "ab"},
        // A surrogate without its other half is U+FFFD and leaves the unit
        // after it alone.
        UStringCase{"HighThenLetter", Units{0xD83D, 'A'}, "\xEF\xBF\xBD" "A"},
        UStringCase{"HighThenHigh", Units{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        UStringCase{"HighAtEnd", Units{'x', 0xD83D}, "x\xEF\xBF\xBD"},
        UStringCase{"LoneLow", Units{0xDC00, 'b'}, "\xEF\xBF\xBD" "b"},
        UStringCase{"Mixed", u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC"}),
    [](const ::testing::TestParamInfo<UStringCase>& info) { return info.param.name; });

// The argument is either a value of up to 16 bits or a surrogate pair packed into 32, high half
// first. 0xD83DDE00 is unpacked as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which takes four
// bytes.
TEST(TextFunctionsTest, CodepointToUtf8Lengths)
{
    const struct {
        uint32_t value;
        std::size_t length;
    } cases[] = {{0x7F, 1}, {0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3}, {0xD83DDE00, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(codepointToUtf8(c.value).size(), c.length) << std::hex << c.value;
    EXPECT_EQ(codepointToUtf8(0xD83DDE00), "\xF0\x9F\x98\x80");
    EXPECT_EQ(codepointToUtf8(0xDBFFDFFF), "\xF4\x8F\xBF\xBF");  // U+10FFFF
    // None of these names a character: two lone surrogates, a high half followed by a letter, a
    // letter before a low half, and a pair in the wrong order. Each gives a single U+FFFD.
    for (uint32_t noCharacter : {0xD800u, 0xDFFFu, 0xD83D0041u, 0x0041DE00u, 0xDC00D800u})
        EXPECT_EQ(codepointToUtf8(noCharacter), "\xEF\xBF\xBD") << std::hex << noCharacter;
}

// Only well-formed sequences stay (RFC 3629); each byte that starts none
// is one U+FFFD.
TEST(TextFunctionsTest, RepairUtf8)
{
    // A refused sequence is not replaced as a whole. In the surrogate row 0xA0 may not follow
    // 0xED, and the two bytes left over start nothing either, so three bytes give three
    // replacements.
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } rows[] = {
        {"well formed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"stray continuation", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
        {"Latin-1 byte", "caf\xE9", "caf\xEF\xBF\xBD"},
        {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut short at the end", "x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"empty", "", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(repairUtf8(row.in), row.out) << row.name;
}

TEST(TextFunctionsTest, RoundTripOfWellFormedText)
{
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows. The text has sequences of two, three and four bytes, so each length is tried in
    // both directions.
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80 \xE0\xB8\xA0";
    EXPECT_EQ(ustringToUtf8(utf8ToUString(text)), text);
}

TEST(TextFunctionsTest, Integers)
{
    // The lenient reader skips leading blanks, takes a sign and stops at the first character that
    // is no digit, keeping the number read so far.
    EXPECT_EQ(stringToInt("42"), 42);
    EXPECT_EQ(stringToInt("  -17abc"), -17);
    EXPECT_EQ(stringToInt("+8"), 8);

    // The strict reader also skips leading blanks but fails if anything is left behind the number,
    // even a blank. A failed call may still have stored a value, as "4x" stores 4.
    const struct {
        const char* text;
        bool ok;
        int value;
    } strict[] = {{"42", true, 42}, {" 42", true, 42}, {"-5", true, -5},
                  {"42 ", false, 42}, {"4x", false, 4}, {"", false, -99}};  // nothing read: value untouched
    for (const auto& c : strict) {
        // No row contains -99, so finding it afterwards proves that nothing was stored.
        int value = -99;
        EXPECT_EQ(stringToIntStrict(c.text, value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }

    EXPECT_EQ(intToString(0), "0");
    // Written as a difference because 2147483648 does not fit in an int, so the smallest int has
    // no literal of its own.
    EXPECT_EQ(intToString(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(uintToString(4294967295u), "4294967295");
}

// A process whose global locale groups digits ("1.234" for 1234) still reads
// numbers as the documents write them.
TEST(TextFunctionsTest, IntegersIgnoreTheGlobalLocale)
{
    // Separates groups of three digits with a dot. A number read from a stream under this locale
    // would take "1.234" as 1234.
    struct Grouping : std::numpunct<char> {
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The new locale owns the facet and deletes it, so there is no delete here. The old locale is
    // kept because the change affects the whole process.
    const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new Grouping));
    int value = 0;
    // Both results are stored first and checked after the locale is restored, so no check runs
    // while the changed one is in force.
    const bool strict = stringToIntStrict("1.234", value);
    const int loose = stringToInt("1.234");
    std::locale::global(saved);
    // Reading stops at the dot with 1 stored. The strict form fails because ".234" is left over;
    // the lenient form returns the 1.
    EXPECT_FALSE(strict);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(loose, 1);
}

TEST(TextFunctionsTest, Dates)
{
    // The numbers are those expected in std::tm, so year 115 is 2015 and month 2 is March.
    struct Row {
        const char* name;
        const char* text;
        bool ok;
        int year, month, day, hour, minute, second;
    };
    // Ranges are not checked: month 13 is stored as 12 and hour 25 as 25. The failed rows end with
    // year 101 and may hold parts of the text as well, so a changed structure is no sign of
    // success; the return value is.
    const Row rows[] = {
        {"IsoWithZone", "2015-03-04T12:05:09Z", true, 115, 2, 4, 12, 5, 9},
        {"Compact", "20150304;120509", true, 115, 2, 4, 12, 5, 9},
        {"NoRangeCheck", "2015-13-04T25:05:09", true, 115, 12, 4, 25, 5, 9},
        {"Word", "yesterday", false, 101, -1, -1, -1, -1, -1},
        // The ISO form fails at its second separator; the compact form then
        // reads "-0" as month 0 and fails on "3/" after writing 3 as day.
        {"BadSeparator", "2015-03/04T12:05:09", false, 101, 0, 3, -1, -1, -1},
        {"TooShort", "2015-03-04", false, 101, -1, -1, -1, -1, -1},
    };
    for (const Row& r : rows) {
        std::tm t{};
        // -1 marks the fields that are still untouched, since 0 is a valid month, hour, minute or
        // second.
        t.tm_mon = t.tm_mday = t.tm_hour = t.tm_min = t.tm_sec = -1;
        t.tm_wday = 6;
        EXPECT_EQ(stringToDate(r.text, t), r.ok) << r.name;
        EXPECT_EQ(t.tm_year, r.year) << r.name;
        EXPECT_EQ(t.tm_mon, r.month) << r.name;
        EXPECT_EQ(t.tm_mday, r.day) << r.name;
        EXPECT_EQ(t.tm_hour, r.hour) << r.name;
        EXPECT_EQ(t.tm_min, r.minute) << r.name;
        EXPECT_EQ(t.tm_sec, r.second) << r.name;
        EXPECT_EQ(t.tm_wday, 6) << r.name;  // fields neither form names stay
    }

    // A zeroed structure counts as no date and gives an empty text.
    std::tm t{};
    EXPECT_EQ(dateToString(t), "");
    ASSERT_TRUE(stringToDate("2015-03-04T12:05:09", t));
    EXPECT_EQ(dateToString(t), "2015-03-04 12:05:09");
    // With fields this far out of range it is enough that some text comes back; its form is not
    // fixed here.
    t.tm_mon = 40;
    t.tm_hour = -7;
    EXPECT_FALSE(dateToString(t).empty());  // out of range, yet a text
}

TEST(TextFunctionsTest, FormatUrl)
{
    // Style 0 gives the text alone, 1 puts the address in angle brackets before it, and 2 sets
    // underscores around it and in place of its blanks. Other numbers act like 1. An empty address
    // drops the brackets, and an empty text stays empty instead of becoming two underscores.
    const struct {
        const char* url;
        const char* text;
        int32_t style;
        const char* expected;
    } cases[] = {
        {"u", "two words", 2, "_two_words_"}, {"u", "", 2, ""},   {"", "t", 1, "t"},
        {"u", "t", 1, "<u>t"},                {"u", "t", 5, "<u>t"}, {"u", "t", -1, "<u>t"},
        {"u", "t", 0, "t"},
    };
    for (const auto& c : cases) {
        OutputStyle style;
        style.urlStyle = static_cast<UrlStyle>(c.style);
        EXPECT_EQ(formatUrl(c.url, c.text, style), c.expected) << c.style << " " << c.text;
    }
}

TEST(TextFunctionsTest, FormatTable)
{
    // Style 0 puts tabs between cells and ends each row that has cells with a line feed. Style 1
    // puts a blank behind each cell, and 2 gives each cell its own line, as does 7. The empty
    // middle row leaves no trace, not even a blank line.
    const struct {
        int32_t style;
        const char* expected;
    } cases[] = {{0, "a\tb\nc\n"}, {1, "a b c "}, {2, "a\nb\nc\n"}, {7, "a\nb\nc\n"}};
    for (const auto& c : cases) {
        // Built anew for each style, because the call before has already stripped the line feed
        // from the first cell.
        std::vector<std::vector<std::string>> table = {{"a\n", "b"}, {}, {"c"}};
        OutputStyle style;
        style.tableStyle = static_cast<TableStyle>(c.style);
        EXPECT_EQ(formatTable(table, style), c.expected) << c.style;
        EXPECT_EQ(table[0][0], "a");  // the table is changed in place
    }
}

TEST(TextFunctionsTest, FormatLists)
{
    OutputStyle style;
    style.listStyle.setPrefix(" * ");
    std::vector<std::string> items = {"x\n", "y"};
    EXPECT_EQ(formatList(items, style), " * x\n * y\n");
    EXPECT_EQ(items[0], "x");

    // One line feed is stripped from "one\n\n" and one is added behind each item, so a blank line
    // remains before the second number.
    std::vector<std::string> numbered = {"one\n\n", "two"};
    EXPECT_EQ(formatNumberedList(numbered), "1. one\n\n2. two\n");

    std::vector<std::string> none;
    EXPECT_EQ(formatList(none, style), "");
}

TEST(TextFunctionsTest, RemoveNewlines)
{
    // The rows fit one rule: a string of two or more characters loses at most one line feed, and
    // only from its last two places. In "ab\nc" it is next to last and goes, in "a\nbc" it is
    // further in and stays, and a lone "\n" is too short.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"ab\n\n", "ab\n"}, {"\na", "a"}, {"a\n", "a"}, {"\n", "\n"},
                 {"a\nbc", "a\nbc"}, {"ab\nc", "abc"}};
    std::vector<std::string> items;
    for (const auto& c : cases)
        items.push_back(c.in);
    EXPECT_TRUE(removeItemNewlines(items));
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i], cases[i].out) << i;

    std::vector<std::string> empty;
    EXPECT_FALSE(removeItemNewlines(empty));
    std::vector<std::vector<std::string>> noRows;
    EXPECT_FALSE(removeCellNewlines(noRows));
    // One row without cells is accepted although there is nothing to strip. False is the answer
    // for an outer list that is empty.
    std::vector<std::vector<std::string>> emptyRow = {{}};
    EXPECT_TRUE(removeCellNewlines(emptyRow));
}

TEST(TextFunctionsTest, ListStyleCopiesUpToNul)
{
    ListStyle style;
    EXPECT_STREQ(style.getPrefix(), "");
    // The s suffix passes on the bytes behind the NUL too, yet the stored prefix ends at the NUL.
    style.setPrefix("- \0hidden"s);
    ListStyle copy(style);
    EXPECT_STREQ(copy.getPrefix(), "- ");
    OutputStyle a;
    a.tableStyle = TABLE_STYLE_LINES;
    a.urlStyle = URL_STYLE_UNDERSCORED;
    a.listStyle.setPrefix(" * ");
    OutputStyle b;
    b = a;
    // The assignment has copied the prefix text, so this later change must not show in the other
    // style.
    a.listStyle.setPrefix("changed");
    EXPECT_EQ(b.tableStyle, TABLE_STYLE_LINES);
    EXPECT_EQ(b.urlStyle, URL_STYLE_UNDERSCORED);
    EXPECT_STREQ(b.listStyle.getPrefix(), " * ");
}

}  // namespace
}  // namespace brisel
