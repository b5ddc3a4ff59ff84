#include "extraction/CharsetConverter.h"
#include "tests/support/PlainTextSamples.h"

#include <gtest/gtest.h>

#include <string>

namespace brisel {
namespace {

using namespace std::string_literals;

// Thai text in UTF-8 and the same text in TIS-620, where the Thai block
// U+0E01..U+0E5B sits at the bytes 0xA1..0xFB. The UTF-8 form is three times
// as long, which is what a converter with a fixed buffer gets wrong.
std::string thaiUtf8(int repeats)
{
    std::string text;
    for (int i = 0; i < repeats; ++i)
        text += u8"ภาษาไทย ";
    return text;
}

struct ConversionCase {
    const char* name;
    const char* from;
    const char* to;
    std::string input;
    std::string expected;
};

class CharsetConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(CharsetConversionTest, Converts)
{
    const ConversionCase& c = GetParam();
    CharsetConverter converter(c.from, c.to);
    ASSERT_TRUE(converter.isValid());
    EXPECT_EQ(converter.convert(c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharsetConversionTest,
    ::testing::Values(
        ConversionCase{"Latin1", "ISO-8859-1", "UTF-8", "caf\xE9", u8"café"},
        ConversionCase{"Cp1252PunctuationTriples", "cp1252", "UTF-8", std::string(1000, '\x80'),
                       [] { std::string s; for (int i = 0; i < 1000; ++i) s += u8"€"; return s; }()},
        ConversionCase{"Tis620ThaiGrowsThreefold", "TIS-620", "UTF-8", brtest::toTis620(thaiUtf8(50)),
                       thaiUtf8(50)},
        ConversionCase{"Utf16WithBomDropsBom", "UTF-16", "UTF-8", "\xFF\xFE" "a\0b\0"s, "ab"},
        ConversionCase{"EmptyInput", "cp1251", "UTF-8", "", ""},
        ConversionCase{"InvalidByteSkipped", "UTF-8", "UTF-8", "abc\xFF" "def", "abcdef"},
        ConversionCase{"IncompleteEndSkipped", "UTF-8", "UTF-8", "ab\xE2\x82", "ab"},
        ConversionCase{"OddUtf16TailSkipped", "UTF-16LE", "UTF-8", "a\0b"s, "a"},
        ConversionCase{"StatefulIso2022Jp", "ISO-2022-JP", "UTF-8", "\x1B$B$3\x1B(B", u8"こ"},
        ConversionCase{"ToSingleByte", "UTF-8", "ISO-8859-1", u8"café", "caf\xE9"},
        ConversionCase{"AliasCp65001", "cp65001", "UTF-8", u8"é", u8"é"},
        ConversionCase{"AliasCp1200AnyCase", "CP1200", "UTF-8", "a\0\xE9\0"s, u8"aé"},
        ConversionCase{"AliasCp10000", "cp10000", "UTF-8", "\x8E", u8"é"}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

TEST(CharsetConverterTest, UnknownCharsetIsReported)
{
    CharsetConverter converter("x-unknown", "UTF-8");
    EXPECT_FALSE(converter.isValid());
    EXPECT_EQ(converter.convert("abc"), "");

    std::string output = "kept";
    EXPECT_FALSE(convertToUtf8("x-unknown", "abc", output));
    EXPECT_EQ(output, "kept");
    EXPECT_TRUE(convertToUtf8("cp1251", "\xC0", output));
    EXPECT_EQ(output, u8"А");
}

TEST(CharsetConverterTest, ReusedConverterStartsAfresh)
{
    // A conversion that ends inside a shift sequence must not leak its state
    // into the next one.
    CharsetConverter converter("ISO-2022-JP", "UTF-8");
    EXPECT_EQ(converter.convert("\x1B$B$3"), u8"こ");
    EXPECT_EQ(converter.convert("$3"), "$3");
}

}  // namespace
}  // namespace brisel
