/*
 * Checks isHighSurrogate on both sides of each edge of 0xD800 to 0xDBFF, and with a plain letter.
 */
#include "extraction/Unicode.h"

#include <gtest/gtest.h>

namespace brisel {
namespace {

TEST(UnicodeTest, HighSurrogateRange)
{
    EXPECT_FALSE(isHighSurrogate(0xD7FF));
    EXPECT_TRUE(isHighSurrogate(0xD800));
    EXPECT_TRUE(isHighSurrogate(0xDBFF));
    EXPECT_FALSE(isHighSurrogate(0xDC00));  // a low surrogate
    EXPECT_FALSE(isHighSurrogate(0x0041));
}

}  // namespace
}  // namespace brisel
