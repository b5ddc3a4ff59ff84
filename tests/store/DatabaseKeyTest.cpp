/*
 * Checks that the database key comes from a dbkey file in a given folder, with a default when the
 * file is missing and no key when its content is refused, first through databaseKeyIn and then
 * through databaseKey, which takes the folder from BR_APPDIR.
 */
#include "store/DatabaseKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

TEST(DatabaseKeyTest, KeyFileOrDefault)
{
    struct Case {
        const char* name;
        const char* content;  // null: no file
        std::optional<std::string> expected;
    } cases[] = {
        {"no file gives the default", nullptr, std::string("K7%W4")},
        {"the file's text", "s3cret", std::string("s3cret")},
        {"one trailing line break is dropped", "s3cret\n", std::string("s3cret")},
        {"a CRLF line break is dropped", "s3cret\r\n", std::string("s3cret")},
        {"inner spaces stay", " a b ", std::string(" a b ")},
        {"an empty file is refused", "", std::nullopt},
        {"a lone line break is refused", "\n", std::nullopt},
        {"a huge file is refused", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        brtest::TempDir dir;
        const std::string file = dir.path() + "/dbkey";
        // Null content covers two cases: with an expected key no file is written, and without one
        // the file gets 10000 bytes.
        if (c.content)
            brtest::writeFile(file, c.content);
        else if (!c.expected)
            brtest::writeFile(file, std::string(10000, 'k'));
        EXPECT_EQ(brstore::databaseKeyIn(dir.path()), c.expected) << c.name;
    }
}

TEST(DatabaseKeyTest, UnreadableKeyFileGivesNoKey)
{
    brtest::TempDir dir;
    // A folder called dbkey exists but has no text to read, so the result must be nullopt, not the
    // default that a missing file gives.
    ASSERT_EQ(mkdir((dir.path() + "/dbkey").c_str(), 0700), 0);  // not a file
    EXPECT_EQ(brstore::databaseKeyIn(dir.path()), std::nullopt);
}

TEST(DatabaseKeyTest, KeyFileIsReadFromTheApplicationFolder)
{
    brtest::TempDir dir;
    setenv("BR_APPDIR", dir.path().c_str(), 1);
    EXPECT_EQ(brstore::databaseKey(), std::optional<std::string>("K7%W4"));
    // The file appears between two calls in one process, so this fails if databaseKey keeps its
    // first answer.
    brtest::writeFile(dir.path() + "/dbkey", "from-folder");
    EXPECT_EQ(brstore::databaseKey(), std::optional<std::string>("from-folder"));
    unsetenv("BR_APPDIR");
}

}  // namespace
