/*
 * Feeds short byte strings to the encoding detector and compares the integer codes it returns. One
 * test runs a table through the whole detection, each row with a fresh detector; the other keeps a
 * single detector and moves its NUL-share limits step by step, so its calls depend on their order.
 */
#include "store/CEncodingDetector.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int detect(const std::string& bytes, bool nullSuppression = true)
{
    CEncodingDetector d;
    d.setNullSuppression(nullSuppression);
    return d.detect(reinterpret_cast<const unsigned char*>(bytes.data()), uint32_t(bytes.size()));
}

// Puts a NUL after each character: "Hi" becomes H 0 i 0, so the NULs fall at odd offsets. Right
// for ASCII input only.
std::string le16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace

TEST(CEncodingDetectorTest, DetectFollowsTheChecksInOrder)
{
    using S = std::string;
    struct Row {
        const char* name;
        std::string bytes;
        // As the rows show, 3, 5 and 7 are UTF-8, UTF-16 LE and BE with a mark, 4, 6 and 8 the
        // same without one; 0 means nothing matched.
        int expected;
    } rows[] = {
        {"empty", S(), 2},
        {"ascii", "abc", 2},
        {"two-byte sequence", "ab\xC3\xA9", 4},
        {"lead byte cut off at the end", "ab\xC3", 2},
        {"C0 refused as UTF-8", "ab\xC0" "cd", 1},
        {"C1 refused as UTF-8", "ab\xC1", 1},
        {"F5 refused as UTF-8", "\xF5xyz", 1},
        {"FF refused as UTF-8", "x\xFF", 1},
        {"bad continuation", "\xE2\x28\xA1", 1},
        {"UTF-8 mark", "\xEF\xBB\xBFhi", 3},
        {"UTF-16 LE mark", "\xFF\xFEh\0", 5},
        {"UTF-32 LE mark counts as UTF-16 LE", S("\xFF\xFE\0\0", 4), 5},
        {"UTF-16 BE mark", "\xFE\xFF\0h", 7},
        {"LE line end", S("A\0\r\0", 4), 6},
        {"BE line end", S("\0A\0\r", 4), 8},
        {"both line ends fall through to the NUL shares", S("\n\0\0\nA\0B\0", 8), 0},
        {"LE text without line ends", le16("Hello world"), 6},
        {"BE text without line ends", S("\0H\0e\0l\0l\0o", 10), 8},
        {"a NUL no test claims", S("abc\xFF\0gh", 7), 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(detect(r.bytes), r.expected) << r.name;
    // The last row's bytes again: the switch alone turns 0 into 1. The length 7 keeps the NUL
    // inside the string.
    EXPECT_EQ(detect(std::string("abc\xFF\0gh", 7), false), 1) << "null suppression off";
}

TEST(CEncodingDetectorTest, NullShareComparisonsAreStrictAndSettersTakeOnly1To99)
{
    // Odd column 80 % NUL (above 70), even column exactly 10 % NUL: not below 10.
    std::string bytes;
    for (int i = 0; i < 10; ++i) {
        // Shares are taken per column of ten bytes: one NUL here, eight in the next.
        bytes += (i == 0) ? '\0' : 'a';
        bytes += (i < 8) ? '\0' : 'b';
    }
    CEncodingDetector d;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_EQ(d.checkUtf16Nulls(b, uint32_t(bytes.size())), 0);
    // 10 is now below 11 and 80 still above 70, so the answer becomes little-endian.
    d.setUnexpectedNullPercent(11);
    EXPECT_EQ(d.checkUtf16Nulls(b, uint32_t(bytes.size())), 6);
    d.setExpectedNullPercent(80);  // 80 % is not above 80 %
    EXPECT_EQ(d.checkUtf16Nulls(b, uint32_t(bytes.size())), 0);
    d.setExpectedNullPercent(0);
    d.setExpectedNullPercent(100);
    EXPECT_EQ(d.checkUtf16Nulls(b, uint32_t(bytes.size())), 0) << "0 and 100 are ignored";
    EXPECT_EQ(d.checkUtf16Nulls(b, 0), 0);

    EXPECT_EQ(CEncodingDetector::bomLength(3), 3);
    EXPECT_EQ(CEncodingDetector::bomLength(5), 2);
    EXPECT_EQ(CEncodingDetector::bomLength(7), 2);
    // 4 is UTF-8 found without a mark, so there are no bytes to skip.
    EXPECT_EQ(CEncodingDetector::bomLength(4), 0);
}
