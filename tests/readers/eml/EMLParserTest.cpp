#include "readers/eml/EMLParser.h"

#include <gtest/gtest.h>
#include <fstream>

#include "tests/support/CerrCapture.h"
#include "tests/support/TempDir.h"

namespace {

TEST(EMLParser, NeedsFromAndDateInTheHeader)
{
    const struct {
        const char* name;
        std::string content;
        bool mail;
    } cases[] = {
        {"both", "From: a@b\nDate: Tue, 1 Jan 2019 00:00:00 +0000\n\nbody", true},
        {"names in any case", "FROM: a@b\r\ndate: Tue, 1 Jan 2019 00:00:00 +0000\r\n\r\n", true},
        {"multipart", "From: a\nDate: x\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
                      "--b\nContent-Type: text/plain\n\nhi\n--b--\n", true},
        {"no date", "From: a@b\nSubject: s\n\nbody", false},
        {"date only in the body", "From: a@b\n\nDate: today", false},
        {"binary", std::string("\0\1\2\3\xff\xfe", 6), false},
        {"empty", "", false},
    };
    brtest::TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.path() + "/m.eml";
        std::ofstream(path, std::ios::binary) << c.content;
        brisel::EMLParser parser(path);
        EXPECT_EQ(c.mail, parser.checkFormat()) << c.name;
        EXPECT_FALSE(parser.hasError()) << c.name;
    }
}

TEST(EMLParser, FileThatDidNotOpenFailsTheCheck)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/none.eml";
    brtest::CerrCapture capture;
    brisel::EMLParser parser(path);
    EXPECT_FALSE(parser.checkFormat());
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ("Error opening file " + path + "\n", capture.text());
}

}  // namespace
