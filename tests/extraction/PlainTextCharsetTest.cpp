// The charset a plain text's first bytes are read in.
#include "extraction/PlainTextDecoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string charsetOf(const std::string& bytes) { return brisel::plainTextCharset(bytes.data(), bytes.size()).name; }

// UTF-8 and UTF-16 without a mark are told by the bytes themselves, at any
// place after runs of ASCII of any length; a NUL anywhere makes a text no
// UTF-8.
TEST(PlainTextCharsetTest, Utf8AndUtf16WithoutMarkAreFoundBehindAsciiOfAnyLength)
{
    for (size_t run : {0, 1, 7, 8, 9, 15, 16, 17, 63, 1000}) {
        const std::string ascii(run, 'a');
        EXPECT_EQ(charsetOf(ascii + "caf\xC3\xA9 ok"), "UTF-8") << run;
        EXPECT_EQ(charsetOf(ascii + "caf\xC3\xA9 caf\xC3"), "UTF-8") << run;
        EXPECT_NE(charsetOf(ascii + "caf\xC3\xA9" + std::string(1, '\0') + "x"), "UTF-8") << run;
        EXPECT_NE(charsetOf(ascii + std::string(1, '\0') + "caf\xC3\xA9"), "UTF-8") << run;
        EXPECT_NE(charsetOf(ascii + "caf\xE9 ok"), "UTF-8") << run;
        std::string le;
        for (char c : ascii + "line\nnext\n")
            le += std::string(1, c) + std::string(1, '\0');
        EXPECT_EQ(charsetOf(le), "UTF-16LE") << run;
    }
    EXPECT_NE(charsetOf("plain words only\n"), "UTF-8");
}

}  // namespace
