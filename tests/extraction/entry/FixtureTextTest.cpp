// Whatever a reader makes of a file of the suite, its text is well-formed
// UTF-8: the index and the window take nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extraction/entry/TextExtractor.h"
#include "tests/support/CerrCapture.h"
#include "tests/support/Utf8Check.h"

namespace {

TEST(FixtureText, EveryFixtureGivesWellFormedUtf8)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(BR_TEST_DATA_DIR))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        brtest::CerrCapture quiet;
        std::string text;
        extractFileText(file, text);
        EXPECT_TRUE(brtest::isWellFormedUtf8(text)) << file;
    }
}

}  // namespace
