#include "readers/doc/DOCParser.h"

#include <gtest/gtest.h>
#include <fstream>

#include "tests/extraction/ole/CompoundFileBuilder.h"
#include "tests/support/CerrCapture.h"
#include "tests/support/TempDir.h"

namespace {

std::string oleWith(const std::string& stream, const std::string& data)
{
    brtest::CompoundFileBuilder b;
    b.addStream(0, stream, data);
    return b.build();
}

TEST(DOCParser, NeedsTheWordSignature)
{
    const std::string body(600, '\0');
    const struct {
        const char* name;
        std::string content;
        bool word;
    } cases[] = {
        {"word 97", oleWith("WordDocument", "\xEC\xA5" + body), true},
        {"word 6/95", oleWith("WordDocument", "\xDC\xA5" + body), true},
        {"signature bytes swapped", oleWith("WordDocument", "\xA5\xEC" + body), false},
        {"one byte stream", oleWith("WordDocument", "\xEC"), false},
        {"other stream", oleWith("Workbook", "\xEC\xA5" + body), false},
        {"not a compound file", "\xEC\xA5 plain bytes", false},
    };
    brtest::TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.path() + "/d.doc";
        std::ofstream(path, std::ios::binary) << c.content;
        brtest::CerrCapture capture;
        brisel::DOCParser parser(path);
        EXPECT_EQ(c.word, parser.checkFormat()) << c.name;
        // Another format is no error: detection goes on with other readers.
        EXPECT_FALSE(parser.hasError()) << c.name;
        EXPECT_EQ(c.word ? "" : "Creating parser failed.\n", capture.text()) << c.name;
    }
}

TEST(DOCParser, MissingFileSetsTheErrorFlag)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/none.doc";
    brtest::CerrCapture capture;
    brisel::DOCParser parser(path);
    EXPECT_FALSE(parser.checkFormat());
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ("Error opening file " + path + ".\n", capture.text());
}

}  // namespace
