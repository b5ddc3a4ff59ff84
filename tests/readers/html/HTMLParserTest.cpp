#include "readers/html/HTMLParser.h"

#include <gtest/gtest.h>
#include <fstream>

#include "tests/support/CerrCapture.h"
#include "tests/support/TempDir.h"

namespace {

struct CheckCase {
    const char* name;
    std::string content;
    bool html;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class HTMLCheck : public ::testing::TestWithParam<CheckCase> {};

// The file is searched piece by piece; a tag cut by a piece boundary must
// still be found.
TEST_P(HTMLCheck, FindsTheTagAnywhere)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/p";
    std::ofstream(path, std::ios::binary) << GetParam().content;
    brtest::CerrCapture capture;
    brisel::HTMLParser parser(path);
    EXPECT_EQ(GetParam().html, parser.checkFormat());
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ("", capture.text());
}

INSTANTIATE_TEST_SUITE_P(Cases, HTMLCheck, ::testing::Values(
    CheckCase{"AtTheStart", "<html><body/></html>", true},
    CheckCase{"UpperCase", "<!DOCTYPE x>\n<HTML>", true},
    CheckCase{"MixedCaseIsNot", "<Html>", false},
    CheckCase{"AcrossThePieceBoundary", std::string(65534, ' ') + "<html>", true},
    CheckCase{"AtTheVeryEnd", std::string(200000, 'x') + "<HTML", true},
    CheckCase{"CutShort", std::string(70000, 'x') + "<htm", false},
    CheckCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HTMLParser, MissingFileSetsTheErrorFlag)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/none.html";
    brtest::CerrCapture capture;
    brisel::HTMLParser parser(path);
    EXPECT_FALSE(parser.checkFormat());
    EXPECT_TRUE(parser.hasError());
    EXPECT_EQ("Error opening file " + path + ".\n", capture.text());
}

}  // namespace
