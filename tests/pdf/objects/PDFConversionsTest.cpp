// Hex code text, UTF-8 conversions, PDF dates and document numbers.

#include "pdf/PDFConversions.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace brisel {
namespace pdf {
namespace {

TEST(PDFConversions, HexDigits)
{
    EXPECT_TRUE(isUpperHexDigit('0'));
    EXPECT_TRUE(isUpperHexDigit('F'));
    EXPECT_FALSE(isUpperHexDigit('f'));
    EXPECT_FALSE(isUpperHexDigit('G'));

    std::string text = "a9fGz";
    for (char& c : text)
        toUpperHexDigit(&c);
    EXPECT_EQ(text, "A9FGz");

    EXPECT_EQ(hexPairToByte("4A"), 0x4A);
    EXPECT_EQ(hexPairToByte("FF"), 0xFF);
    EXPECT_EQ(hexPairToByte("00"), 0x00);
    EXPECT_EQ(hexDigitsToInt("00E9", 4), 233u);
    EXPECT_EQ(hexDigitsToInt("D83DDE00", 8), 0xD83DDE00u);
    // A ninth digit shifts the first one out.
    EXPECT_EQ(hexDigitsToInt("123456789", 9), 0x23456789u);
    EXPECT_EQ(byteToUpperHex(0x0A), "0A");
    EXPECT_EQ(byteToUpperHex(0xE9), "E9");
}

TEST(PDFConversions, IntToUpperHexAppendsAnEvenDigitCount)
{
    struct Row {
        int value;
        const char* appended;
    } rows[] = {{0x1F, "1F"}, {0x5, "05"}, {0x123, "0123"}, {0, "00"}, {0xABCDEF, "ABCDEF"}, {-1, "FFFFFFFF"}};
    for (const Row& row : rows) {
        std::string out = "<";
        intToUpperHex(row.value, out);
        EXPECT_EQ(out, std::string("<") + row.appended) << row.value;
    }
}

TEST(PDFConversions, PackedBytes)
{
    EXPECT_EQ(packedBytesToString(0x41), "A");
    EXPECT_EQ(packedBytesToString(0xC3A9), "\xC3\xA9");
    EXPECT_EQ(packedBytesToString(0xE282AC), "\xE2\x82\xAC");
    EXPECT_EQ(packedBytesToString(0xF09F9880), "\xF0\x9F\x98\x80");
    EXPECT_EQ(packedBytesToString(0), std::string(1, '\0'));
    // Zero bytes inside the value are kept; only leading ones go.
    EXPECT_EQ(packedBytesToString(0x4100), std::string("A\0", 2));
}

TEST(PDFConversions, CodepointToUtf8String)
{
    struct Row {
        uint32_t codepoint;
        std::string utf8;
    } rows[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(codepointToUtf8String(row.codepoint), row.utf8) << std::hex << row.codepoint;
}

TEST(PDFConversions, Utf16HexToUtf8)
{
    struct Row {
        const char* name;
        std::string hex;
        std::string padded;
        std::string utf8;
    } rows[] = {
        {"OneUnit", "0041", "0041", "A"},
        {"TwoUnits", "004100E9", "004100E9", "A\xC3\xA9"},
        {"SurrogatePair", "D83DDE00", "D83DDE00", "\xF0\x9F\x98\x80"},
        {"PaddedInPlace", "41", "4100", "\xE4\x84\x80"},
        {"Empty", "", "", ""},
        // A surrogate without its partner is U+FFFD, never invalid UTF-8.
        {"LoneHighSurrogate", "0041D83D", "0041D83D", "A\xEF\xBF\xBD"},
        // Only D800-D8FF are joined; D900 and the unit after it stand alone.
        {"OtherHighSurrogate", "D9000041", "D9000041", "\xEF\xBF\xBD" "A"},
        // A D8 unit followed by a unit that is no low surrogate takes nothing.
        {"HighSurrogateBeforeALetter", "D8000041", "D8000041", "\xEF\xBF\xBD" "A"},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(utf16HexToUtf8(row.hex), row.utf8);
        EXPECT_EQ(row.hex, row.padded);
    }
}

TEST(PDFConversions, IncrementHexString)
{
    struct Row {
        std::string before;
        std::string after;
    } rows[] = {
        {"0009", "000A"}, {"00FF", "0100"}, {"", "01"},        {"FF", "000100"}, {"FFFF", "00010000"},
        {"0E", "0F"},     {"19", "1A"},     {"0A0F", "0A10"}, {"1z", "20"},
    };
    for (Row& row : rows) {
        std::string text = row.before;
        incrementHexString(text);
        EXPECT_EQ(text, row.after) << row.before;
    }
    // Text that holds no digit at all still ends.
    std::string junk(64, '?');
    incrementHexString(junk);
    EXPECT_EQ(junk, "0001" + std::string(64, '0'));
}

TEST(PDFConversions, ParsePdfDate)
{
    std::tm time;
    std::memset(&time, 0, sizeof time);
    time.tm_wday = 4;
    time.tm_isdst = -1;
    parsePdfDate(time, "20231231235958+01'00'");
    EXPECT_EQ(time.tm_year, 123);
    EXPECT_EQ(time.tm_mon, 11);
    EXPECT_EQ(time.tm_mday, 31);
    EXPECT_EQ(time.tm_hour, 23);
    EXPECT_EQ(time.tm_min, 59);
    EXPECT_EQ(time.tm_sec, 58);
    // The other fields are not touched.
    EXPECT_EQ(time.tm_wday, 4);
    EXPECT_EQ(time.tm_isdst, -1);

    std::tm unchanged = time;
    parsePdfDate(time, "2023123");
    parsePdfDate(time, "2024010112000");
    EXPECT_EQ(std::memcmp(&time, &unchanged, sizeof time), 0);
}

TEST(PDFConversions, DocumentNumbers)
{
    struct Row {
        const char* text;
        int32_t value;
        size_t used;
    } rows[] = {
        {"42 0 R", 42, 2},
        {"-17x", -17, 3},
        {"2147483647", INT32_MAX, 10},
        // A 32-bit long saturates; so does the reader on a 64-bit system.
        {"4294967296", INT32_MAX, 10},
        {"-99999999999", INT32_MIN, 12},
        {"x", 0, 0},
    };
    for (const Row& row : rows) {
        char* end = nullptr;
        EXPECT_EQ(pdfStrtol32(row.text, &end), row.value) << row.text;
        EXPECT_EQ(static_cast<size_t>(end - row.text), row.used) << row.text;
    }
    char* end = nullptr;
    const char* real = "-0.25 Tc";
    EXPECT_DOUBLE_EQ(pdfStrtod(real, &end), -0.25);
    EXPECT_EQ(end - real, 5);
}

TEST(PDFConversions, MessageExcerpt)
{
    EXPECT_EQ(messageExcerpt("Length"), "Length");
    EXPECT_EQ(messageExcerpt(std::string("a\nb\0\xFF", 5)), "a\\x0Ab\\x00\\xFF");
    EXPECT_EQ(messageExcerpt(std::string(201, 'x')), std::string(200, 'x') + "...");
    EXPECT_EQ(messageExcerpt(std::string(200, 'x')), std::string(200, 'x'));
}

}  // namespace
}  // namespace pdf
}  // namespace brisel
