#include "readers/odfxml/ODFXMLParser.h"

#include <gtest/gtest.h>
#include <fstream>

#include "tests/support/CerrCapture.h"
#include "tests/support/TempDir.h"

namespace {

TEST(ODFXMLParser, FindsTheDocumentElementAnywhere)
{
    const struct {
        const char* name;
        std::string content;
        bool flat;
    } cases[] = {
        {"document", "<?xml version=\"1.0\"?><office:document office:version=\"1.3\">", true},
        {"across the piece boundary", std::string(65530, ' ') + "<office:document>", true},
        {"content of a package", "<office:document-content>", true},
        {"other xml", "<office:documen/>", false},
        {"empty", "", false},
    };
    brtest::TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.path() + "/f.fodt";
        std::ofstream(path, std::ios::binary) << c.content;
        brisel::ODFXMLParser parser(path);
        EXPECT_EQ(c.flat, parser.checkFormat()) << c.name;
        EXPECT_FALSE(parser.hasError()) << c.name;
    }
}

TEST(ODFXMLParser, MissingFileSetsTheErrorFlag)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/none.fodt";
    brtest::CerrCapture capture;
    brisel::ODFXMLParser parser(path);
    EXPECT_FALSE(parser.checkFormat());
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ("Error opening file: " + path + "\n", capture.text());
}

}  // namespace
