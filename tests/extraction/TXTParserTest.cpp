#include "extraction/TXTParser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "extraction/CharsetConverter.h"
#include "extraction/CharsetDetector.h"
#include "tests/support/PlainTextSamples.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8Check.h"

namespace brisel {
namespace {

using brtest::repeat;
using brtest::TextCase;
using brtest::textCases;
using brtest::toTis620;
using brtest::kThaiWord;

class TXTParserTextTest : public ::testing::TestWithParam<TextCase> {
protected:
    brtest::TempDir dir;
};

TEST_P(TXTParserTextTest, FileComesBackAsUtf8)
{
    const TextCase& c = GetParam();
    const std::string path = dir.path() + "/in.txt";
    std::ofstream(path, std::ios::binary) << c.bytes;

    TXTParser parser(path);
    std::ostringstream log;
    parser.setLogOutput(log);
    EXPECT_EQ(parser.extractText(), c.utf8);
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ(log.str(), "");  // quiet unless verbose
}

TEST_P(TXTParserTextTest, MemoryBlockVerbose)
{
    const TextCase& c = GetParam();
    TXTParser parser(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    std::ostringstream log;
    parser.setLogOutput(log);
    parser.setVerbose(true);
    const std::string text = parser.extractText();
    EXPECT_EQ(text, c.utf8);
    EXPECT_TRUE(brtest::isWellFormedUtf8(text));
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ(log.str(), c.verboseLog);
}

INSTANTIATE_TEST_SUITE_P(Cases, TXTParserTextTest, ::testing::ValuesIn(textCases()),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(TXTParserTest, ThaiNeedsMoreThanTwiceItsInput)
{
    // Guards the fixture itself: the Thai row only catches a converter with
    // a twice-the-input buffer while its UTF-8 form is longer than that.
    const std::string thai = repeat(kThaiWord, 16);
    const std::string bytes = toTis620(thai);
    EXPECT_GT(bytes.size(), 350u);
    EXPECT_GT(thai.size(), 2 * bytes.size());
}

TEST(TXTParserTest, MissingFile)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/none.txt";
    TXTParser parser(path);
    std::ostringstream log;
    parser.setLogOutput(log);
    EXPECT_EQ(parser.extractText(), "");
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ(log.str(), "Error parsing file. Backtrace:\nCould not open file: " + path + "\n");

    // The error stays set; a second call fails the same way.
    EXPECT_EQ(parser.extractText(), "");
    EXPECT_TRUE(parser.hasError());
}

TEST(TXTParserTest, EmptyMemoryBlock)
{
    TXTParser parser(nullptr, 0);
    std::ostringstream log;
    parser.setLogOutput(log);
    EXPECT_EQ(parser.extractText(), "");
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ(log.str(), "");
}

TEST(TXTParserTest, ConversionStep)
{
    std::ostringstream log;
    // UTF-8 stays as it is where it is well formed; a byte that starts no
    // sequence is U+FFFD.
    EXPECT_EQ(convertPlainText(u8"\u00e9\u20ac", "UTF-8", log), u8"\u00e9\u20ac");
    EXPECT_EQ(convertPlainText("\xFF\xFE", "utf-8", log), u8"\uFFFD\uFFFD");
    // Any other spelling goes through the converter, which drops bad bytes.
    EXPECT_EQ(convertPlainText("a\xFF" "b", "Utf-8", log), "ab");
    EXPECT_EQ(convertPlainText("\xC0", "cp1251", log), u8"А");
    EXPECT_EQ(log.str(), "");

    // An unknown charset: the raw bytes (U+FFFD where they are no UTF-8),
    // and a warning without a line end, so the next message continues on
    // the same line.
    EXPECT_EQ(convertPlainText("r\xE4w", "x-unknown", log), u8"r\uFFFDw");
    log << "next";
    EXPECT_EQ(log.str(), "Warning: Cant convert text to UTF-8 from x-unknownnext");
}

TEST(CharsetDetectorTest, ReportsByInputState)
{
    const struct {
        const char* name;
        std::string bytes;
        const char* charset;  // nullptr: none
    } cases[] = {
        {"Empty", "", "ASCII"},
        {"PureAscii", "hello\n", "ASCII"},
        {"Escape", "a\x1B" "b", "ibm850"},
        {"EscapedIso2022Jp", "\x1B$B$3$s$K$A$O\x1B(B\n", "ISO-2022-JP"},
        {"Hz", "~{<:Ky2;S{#,NpJ)l6HK!#~}", "HZ-GB-2312"},
        {"Unclaimed", "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F", nullptr},
        {"Utf8", u8"Grüße aus Köln, € 5.\n", "UTF-8"},
    };
    for (const auto& c : cases) {
        Detector* detector = charset_detector_open();
        ASSERT_NE(detector, nullptr);
        EXPECT_EQ(charset_detector_feed(detector, c.bytes.data(), c.bytes.size()), 1) << c.name;
        const char* charset = charset_detector_close(detector);
        if (c.charset)
            EXPECT_STREQ(charset, c.charset) << c.name;
        else
            EXPECT_EQ(charset, nullptr) << c.name;
    }
}

TEST(CharsetDetectorTest, FedInPiecesAndTildeBraceAcrossPieces)
{
    // "~" at the end of one piece and "{" at the start of the next still make
    // escaped input.
    Detector* detector = charset_detector_open();
    ASSERT_NE(detector, nullptr);
    charset_detector_feed(detector, "abc~", 4);
    charset_detector_feed(detector, "{def", 4);
    EXPECT_STREQ(charset_detector_close(detector), "ibm850");
}

}  // namespace
}  // namespace brisel
