/*
 * Checks the decoding of HTML character references into UTF-8 at three levels: a whole text, a
 * single reference and a single code point. The whole-text function runs on every table row twice,
 * into a separate destination and in place, and both runs must give the same bytes and length.
 * What is not a known, complete reference stays in the text as it was.
 */
#include "extraction/HtmlEntities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace brisel {
namespace {

using namespace std::string_literals;

struct EntityCase {
    const char* name;
    std::string input;
    std::string expected;
};

// The result is built from the returned length, not up to the first NUL, so that the zero byte
// decoded from "&#0;" is kept. The destination has the size of the input plus one byte for the
// terminator.
std::string decodeCopy(const std::string& input, int32_t& length)
{
    std::vector<char> out(input.size() + 1, '\x55');
    length = decodeHtmlEntities(out.data(), input.c_str());
    return std::string(out.data(), static_cast<std::size_t>(length));
}

class HtmlEntitiesTest : public ::testing::TestWithParam<EntityCase> {};

TEST_P(HtmlEntitiesTest, DecodesIntoADestinationAndInPlace)
{
    const EntityCase& c = GetParam();
    int32_t length = -1;
    EXPECT_EQ(decodeCopy(c.input, length), c.expected);
    EXPECT_EQ(length, static_cast<int32_t>(c.expected.size()));

    std::vector<char> buffer(c.input.begin(), c.input.end());
    buffer.push_back('\0');
    // A null source makes the buffer both input and output. Its length is not passed, so the NUL
    // added above marks where the input ends.
    int32_t inPlace = decodeHtmlEntities(buffer.data(), nullptr);
    ASSERT_EQ(inPlace, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(std::string(buffer.data(), inPlace), c.expected);
    // The text may have become shorter, so a new terminator has to follow the decoded bytes.
    EXPECT_EQ(buffer[inPlace], '\0');
}

// Output is not decoded again: "&amp;lt;" gives "&lt;" and stops there. The upper limit lies
// between 0x10FFFF, which becomes four bytes, and 1114112, which is 0x110000 and stays as text. A
// surrogate such as 0xD800 is below the limit and is written as three bytes, although that is not
// well-formed UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlEntitiesTest,
    ::testing::Values(
        EntityCase{"OnePassOnly", "&amp;lt;", "&lt;"},
        EntityCase{"DecimalAndHex", "&#65;&#x41;&#X41;", "AAA"},
        EntityCase{"NoDigits", "&#;&#x;", "&#;&#x;"},
        EntityCase{"AboveUnicode", "&#1114112;", "&#1114112;"},
        EntityCase{"LastCodePoint", "&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        EntityCase{"Overflow", "&#99999999999999999999999;", "&#99999999999999999999999;"},
        EntityCase{"NegativeWraps", "&#-65;", "&#-65;"},
        EntityCase{"LeadingBlankAccepted", "&# 65;", "A"},
        EntityCase{"CaseSensitive", "&AMP;&Dagger;&dagger;", "&AMP;\xE2\x80\xA1\xE2\x80\xA0"},
        EntityCase{"NoSemicolon", "a &amp b", "a &amp b"},
        EntityCase{"SemicolonAfterText", "&a b;", "&a b;"},
        EntityCase{"Latin1AndSymbols", "&eacute;&mdash;&sup2;", "\xC3\xA9\xE2\x80\x94\xC2\xB2"},
        EntityCase{"NbspIsABlank", "a&nbsp;b", "a b"},
        EntityCase{"AngleBrackets", "&lang;&rang;", "\xE3\x80\x88\xE3\x80\x89"},
        EntityCase{"Apos", "&apos;&quot;", "'\""},
        EntityCase{"AboveBmp", "&#128512;", "\xF0\x9F\x98\x80"},
        EntityCase{"Surrogate", "&#xD800;", "\xED\xA0\x80"},
        EntityCase{"CodePointZero", "a&#0;b", "a\0b"s},
        EntityCase{"NoAmpersand", "abc", "abc"},
        EntityCase{"Empty", "", ""},
        EntityCase{"LoneAmpersands", "&&&;&", "&&&;&"},
        EntityCase{"UnknownThenKnown", "&bogus;&gt;", "&bogus;>"},
        EntityCase{"EmptyName", "&;x", "&;x"},
        EntityCase{"NeighbouringReferences", "x&lt;&gt;&amp;y", "x<>&y"}),
    [](const ::testing::TestParamInfo<EntityCase>& info) { return info.param.name; });

TEST(HtmlEntityTest, SingleReference)
{
    const char* text = "&eacute;rest";
    char out[8] = {};
    char* write = out;
    const char* resume = nullptr;
    ASSERT_TRUE(decodeHtmlEntity(text, write, resume));
    // The write pointer has moved by the two bytes of the accented letter, and resume points just
    // behind the semicolon.
    EXPECT_EQ(write - out, 2);
    EXPECT_STREQ(resume, "rest");

    const char* bad = "&nope;";
    // Both pointers are reset so that the checks below can show that a failed call moves neither.
    write = out;
    resume = nullptr;
    EXPECT_FALSE(decodeHtmlEntity(bad, write, resume));
    EXPECT_EQ(write, out);
    EXPECT_EQ(resume, nullptr);
}

TEST(HtmlEntityTest, EncodeUtf8Lengths)
{
    char out[4];
    // The first three values are the largest that fit in one, two and three bytes. 0x10000 is the
    // first to need four, and 0x110000 is no code point, so the length is 0.
    EXPECT_EQ(encodeUtf8(0x7F, out), 1);
    EXPECT_EQ(encodeUtf8(0x7FF, out), 2);
    EXPECT_EQ(encodeUtf8(0xFFFF, out), 3);
    EXPECT_EQ(encodeUtf8(0x10000, out), 4);
    EXPECT_EQ(encodeUtf8(0x110000, out), 0);
}

TEST(HtmlEntityTest, ManyAmpersandsWithoutSemicolon)
{
    // Each "&" must not send a new search to the end of a long text.
    std::string text(1 << 18, '&');
    text += "&amp;";
    int32_t length = 0;
    std::string out = decodeCopy(text, length);
    // The 262144 plain ampersands stay, and the one decoded from the final "&amp;" makes 262145.
    EXPECT_EQ(out, std::string((1 << 18) + 1, '&'));
}

}  // namespace
}  // namespace brisel
