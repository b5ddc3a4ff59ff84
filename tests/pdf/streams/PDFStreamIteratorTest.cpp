/*
 * Checks how the iterator cuts stream data into typed tokens, moves into and out of containers,
 * converts values and fails on broken input. The data goes in as one bracketed array, so a test
 * first steps down into that array and then alternates hasNext() and next(). After next() the
 * getters and conversions refer to the current token, and levelDown() enters it if it is an array
 * or dictionary. The tables of cases fix the token borders and the exact error texts.
 */
#include "pdf/PDFStreamIterator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "extraction/Exception.h"
#include "tests/pdf/Backtrace.h"

namespace brisel {
namespace pdf {
namespace {

using It = PDFStreamIterator;

// Stream data as a PDFStream frames it: "[" + bytes + "]".
struct Framed {
    // Leaves the iterator inside the frame and before the first token, so the first next() gives
    // the first token of `bytes`. The size passed to init() includes both brackets.
    explicit Framed(const std::string& bytes) : data("[" + bytes + "]") {
        it.init(&data[0], static_cast<uint32_t>(data.size()));
        it.backToRoot();
        it.levelDown();
    }
    // Has to outlive the use of `it`, which is given a pointer to these bytes and not the string.
    std::string data;
    It it;
};

using Tokens = std::vector<std::pair<int, std::string>>;

// Never steps down, so a nested array or dictionary appears as one token with its whole text.
Tokens tokensOf(const std::string& bytes) {
    Framed f(bytes);
    Tokens tokens;
    while (f.it.hasNext()) {
        f.it.next();
        tokens.emplace_back(f.it.getType(), f.it.toString());
    }
    return tokens;
}

struct TokenCase {
    const char* name;
    const char* input;
    Tokens expected;
};

class TokenizeTest : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenizeTest, GivesTheTokens) {
    EXPECT_EQ(tokensOf(GetParam().input), GetParam().expected);
}

// A reference needs exactly one space in each of its two gaps. A slash ends a name but not a
// keyword, which is why "/F1/F2" splits and "BT/F1" does not. Brackets inside strings and comments
// do not count towards the end of an array or dictionary, while nested containers do. In "(f\\)"
// the backslash is itself escaped, so the parenthesis after it closes the string. LoneFAtTheEnd
// and "nul" begin like "false" and "null" but end too early, and stay keywords.
INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenizeTest,
    testing::Values(
        TokenCase{"Reference", "12 0 R", {{It::kReference, "12 0 R"}}},
        TokenCase{"TwoSpacesInOneGapIsANumber", "12  0 R",
                  {{It::kInteger, "12"}, {It::kInteger, "0"}, {It::kKeyword, "R"}}},
        TokenCase{"LineFeedBeforeRIsANumber", "12 0\nR",
                  {{It::kInteger, "12"}, {It::kInteger, "0"}, {It::kKeyword, "R"}}},
        // The look-ahead starts again at every number, so the last two
        // operands of "1 0 0 RG" meet their R after two spaces.
        TokenCase{"ThirdSpaceEndsTheLookAhead", "1 0 0 RG",
                  {{It::kInteger, "1"}, {It::kReference, "0 0 R"}, {It::kKeyword, "G"}}},
        TokenCase{"ReferenceEndsAtTheR", "0 0 Rect",
                  {{It::kReference, "0 0 R"}, {It::kKeyword, "ect"}}},
        TokenCase{"SlashBelongsToKeyword", "BT/F1 12 Tf",
                  {{It::kKeyword, "BT/F1"}, {It::kInteger, "12"}, {It::kKeyword, "Tf"}}},
        TokenCase{"LoneFAtTheEnd", "f", {{It::kKeyword, "f"}}},
        TokenCase{"FalseThenKeyword", "falsely", {{It::kBoolean, "false"}, {It::kKeyword, "ly"}}},
        TokenCase{"TrueAndNull", "true null nul",
                  {{It::kBoolean, "true"}, {It::kNull, "null"}, {It::kKeyword, "nul"}}},
        TokenCase{"Reals", "-.5 3.25 +7", {{It::kReal, "-.5"}, {It::kReal, "3.25"}, {It::kInteger, "+7"}}},
        TokenCase{"ExponentIsAKeyword", "1e5", {{It::kInteger, "1"}, {It::kKeyword, "e5"}}},
        TokenCase{"NameStopsAtDelimiters", "/F1/F2(x)",
                  {{It::kName, "/F1"}, {It::kName, "/F2"}, {It::kString, "(x)"}}},
        TokenCase{"NestedLiteralString", "(a(b)c) (d\\)e) (f\\\\) g",
                  {{It::kString, "(a(b)c)"}, {It::kString, "(d\\)e)"}, {It::kString, "(f\\\\)"},
                   {It::kKeyword, "g"}}},
        TokenCase{"HexStringIsUpperCased", "<48 65 6c>", {{It::kString, "<48 65 6C>"}}},
        TokenCase{"CommentsAreSkipped", "1 % two ] >>\n3", {{It::kInteger, "1"}, {It::kInteger, "3"}}},
        TokenCase{"ArrayIsOneToken", "[1 (]) [2] %]\n] x",
                  {{It::kArray, "[1 (]) [2] %]\n]"}, {It::kKeyword, "x"}}},
        TokenCase{"DictionaryIsOneToken", "<</A <41> /B <</C (>>)>> >> y",
                  {{It::kDictionary, "<</A <41> /B <</C (>>)>> >>"}, {It::kKeyword, "y"}}},
        TokenCase{"TrailingBlanksGiveNoEndToken", "1 2 \n% c\n", {{It::kInteger, "1"}, {It::kInteger, "2"}}}),
    [](const testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

TEST(StreamIteratorContainers, EnteringGivesTheEntriesWithoutATrailingNull) {
    Framed f("<</Type /Page >> [ 1 2 ]");
    f.it.next();
    ASSERT_EQ(f.it.getType(), It::kDictionary);
    // Enters the token that next() has just made current. Keys and values then come as one flat
    // sequence, and the blank before ">>" must not add an entry.
    f.it.levelDown();
    Tokens entries;
    while (f.it.hasNext()) {
        f.it.next();
        entries.emplace_back(f.it.getType(), f.it.toString());
    }
    EXPECT_EQ(entries, (Tokens{{It::kName, "/Type"}, {It::kName, "/Page"}}));
    // Returns to the outer level with the dictionary already behind, so the following next() gives
    // the array and not the dictionary again.
    f.it.levelUp();
    f.it.next();
    ASSERT_EQ(f.it.getType(), It::kArray);
    f.it.levelDown();
    Tokens elements;
    while (f.it.hasNext()) {
        f.it.next();
        elements.emplace_back(f.it.getType(), f.it.toString());
    }
    EXPECT_EQ(elements, (Tokens{{It::kInteger, "1"}, {It::kInteger, "2"}}));
    f.it.levelUp();
    EXPECT_FALSE(f.it.hasNext());
    // Calling next() at the end of a level is allowed: it gives an empty null token and does not
    // throw.
    f.it.next();
    EXPECT_EQ(f.it.getType(), It::kNull);
    EXPECT_EQ(f.it.getDataLength(), 0u);
}


// levelDown() needs an array or dictionary as the current token, and levelUp() needs a level above
// the current one.
TEST(StreamIteratorContainers, WrongMovesFail) {
    Framed f("1");
    f.it.next();
    EXPECT_EQ(test::backtraceOf([&] { f.it.levelDown(); }),
              "PDF Stream iterator: cant go down. Type of object is not dictionary nor array\n");
    // Leaves the frame's inside for the root, the one place from which there is no way up.
    f.it.backToRoot();
    EXPECT_FALSE(f.it.isLevelUpPossible());
    EXPECT_EQ(test::backtraceOf([&] { f.it.levelUp(); }),
              "PDF Stream iterator: cant go up. Already in root element\n");
}

struct BrokenCase {
    const char* name;
    const char* input;
    // Without the line feed that ends a backtrace line; the test adds it.
    const char* message;
};

class BrokenTokenTest : public testing::TestWithParam<BrokenCase> {};

// A broken token must fail once and then let the caller reach the end of the
// level: content interpreters carry on after a failed next().
TEST_P(BrokenTokenTest, FailsAndConsumesTheLevel) {
    // The good token in front makes the current type an integer, so the check for null below shows
    // that a failed next() does not leave the old token standing.
    Framed f(std::string("1 ") + GetParam().input);
    f.it.next();
    EXPECT_EQ(test::backtraceOf([&] { f.it.next(); }), std::string(GetParam().message) + "\n");
    EXPECT_EQ(f.it.getType(), It::kNull);
    // Keeps a caller from stepping down into a container that has no end.
    EXPECT_FALSE(f.it.isContainer());
    // Ends a loop over hasNext() that catches the error and carries on; otherwise it would meet
    // the same broken token for ever.
    EXPECT_FALSE(f.it.hasNext());
    f.it.next();
    EXPECT_EQ(f.it.getType(), It::kNull);
    EXPECT_EQ(f.it.getDataLength(), 0u);
}

// The frame puts a "]" right after the input, so Array is really "[1 [1 2]". The inner array must
// not take the frame's bracket as its own end. In Dictionary a single ">" is not enough to close.
INSTANTIATE_TEST_SUITE_P(
    Unterminated, BrokenTokenTest,
    testing::Values(
        BrokenCase{"LiteralString", "(abc",
                   "PDF Stream iterator: invalid literal string, could not found ')' character"},
        BrokenCase{"HexString", "<414",
                   "PDF Stream iterator: invalid hex string, could not found '>' character"},
        BrokenCase{"Array", "[1 2", "PDF Stream iterator: invalid array"},
        BrokenCase{"Dictionary", "<</A 1>", "PDF Stream iterator: invalid dictionary, could not found '>>'"}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// Unlike an unterminated string, a "<" with nothing after it does not throw. hasNext() is still
// true before it, so a caller must be ready for a null token even after asking.
TEST(StreamIteratorTokens, LoneAngleBracketEndsTheLevel) {
    Framed f("1 <");
    f.it.next();
    ASSERT_TRUE(f.it.hasNext());
    f.it.next();
    EXPECT_EQ(f.it.getType(), It::kNull);
    EXPECT_FALSE(f.it.hasNext());
}

struct HexCase {
    const char* name;
    const char* input;
    const char* hex;
};

class HexStringTest : public testing::TestWithParam<HexCase> {};

TEST_P(HexStringTest, GivesTheBytesAsHexText) {
    Framed f(GetParam().input);
    f.it.next();
    // Filled beforehand to show that toHexString() replaces the old content; EmptyLiteral would
    // otherwise give "stale".
    std::string out = "stale";
    f.it.toHexString(out);
    EXPECT_EQ(out, GetParam().hex);
}

// Literal and hex strings come out in the same form, two upper-case digits for a byte without
// blanks. "\101" is octal for 65, hence 41. "<414>" lacks its last digit, which counts as 0 and
// gives 41 40. The byte 0xff must give just FF, as it would not if it were widened as a negative
// char.
INSTANTIATE_TEST_SUITE_P(
    Strings, HexStringTest,
    testing::Values(HexCase{"EscapedParenthesis", "(a\\(b)", "612862"},
                    HexCase{"OctalEscape", "(\\101)", "41"},
                    HexCase{"ShortOctalEscapeKeepsTheRest", "(\\12)", "32"},
                    HexCase{"UnknownEscapeDropsBoth", "(x\\qy)", "7879"},
                    HexCase{"NamedEscapes", "(\\n\\r\\t\\b\\f\\\\\\))", "0A0D09080C5C29"},
                    HexCase{"EscapedControlBytes", "(\\\n\\\t)", "0A09"},
                    HexCase{"PlainBytes", "(A \xff)", "4120FF"},
                    HexCase{"HexWithBlanksAndLowerCase", "<48 65 6c>", "48656C"},
                    HexCase{"OddHexDigitCount", "<414>", "4140"},
                    HexCase{"EmptyLiteral", "()", ""}),
    [](const testing::TestParamInfo<HexCase>& info) { return std::string(info.param.name); });

TEST(StreamIteratorConversions, NumbersAndTheirErrors) {
    Framed f("-12 3.5 1e5 99999999999 /N");
    f.it.next();
    EXPECT_EQ(f.it.toLong(), -12);
    EXPECT_DOUBLE_EQ(f.it.toDouble(), -12.0);
    f.it.next();
    EXPECT_DOUBLE_EQ(f.it.toDouble(), 3.5);
    EXPECT_EQ(test::backtraceOf([&] { f.it.toLong(); }),
              "PDF Stream iterator: Error while converting to long. Current type is: 3\n");
    f.it.next();
    // The token is the integer 1, but its value is read as strtod reads it.
    EXPECT_DOUBLE_EQ(f.it.toDouble(), 100000.0);
    f.it.next();  // e5
    f.it.next();
    // 99999999999 does not fit 32 bits and is held at the largest signed value, 2^31 - 1, instead
    // of wrapping round.
    EXPECT_EQ(f.it.toLong(), 2147483647);
    f.it.next();
    EXPECT_EQ(test::backtraceOf([&] { f.it.toDouble(); }),
              "PDF Stream iterator: Error while converting to double. Current type is: 6\n");
    std::string out;
    EXPECT_EQ(test::backtraceOf([&] { f.it.toHexString(out); }),
              "PDF Stream iterator: Cannot convert to hex string. Type of object: 6\n");
}

TEST(StreamIteratorConversions, NumbersAreReadOnlyWithinTheLevel) {
    // The level ends after "1" while the buffer goes on with digits, as a
    // buffer without a terminator would: the value must not take them.
    std::string data = "[12]";
    It it;
    // Only "[12" is handed over, and the last byte of the given size counts as the frame's closing
    // bracket. The level is therefore just "1", with the digit 2 directly behind it.
    it.init(&data[0], 3);
    it.levelDown();
    it.next();
    EXPECT_EQ(it.toString(), "1");
    EXPECT_EQ(it.toLong(), 1);
    EXPECT_DOUBLE_EQ(it.toDouble(), 1.0);
}

TEST(StreamIteratorSeek, MovesWithinTheLevelOrFails) {
    Framed f("1 0 (x) 22");
    // Offsets count from the start of the level and not of the frame: the first 2 of "22" is at 8
    // here, but at 9 in the framed data.
    f.it.seek(8);
    f.it.next();
    EXPECT_EQ(f.it.toLong(), 22);
    f.it.backToRoot();
    f.it.levelDown();
    // The limit is the level's 10 bytes. The framed buffer has 12, so 11 would still lie inside it
    // and must be refused all the same.
    EXPECT_EQ(test::backtraceOf([&] { f.it.seek(11); }),
              "PDF Stream iterator: Cant seek. Offset: 11, size of buffer: 10\n");
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
