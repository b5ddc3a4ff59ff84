#include "service/CMoveLog.h"

#include <gtest/gtest.h>

namespace {

struct FollowCase {
    const char* name;
    std::vector<std::tuple<const char*, const char*, PathKind>> moves;  // after the change was queued
    const char* path;
    const char* expected;
};

class MoveLogFollow : public ::testing::TestWithParam<FollowCase> {};

TEST_P(MoveLogFollow, AChangeFollowsItsFileThroughTheLaterMoves)
{
    const FollowCase& c = GetParam();
    CMoveLog log;
    log.record("/r/before", "/r/elsewhere", PathKind::kFolder);  // seen already
    uint64_t mark = log.hold();
    for (const auto& [from, to, kind] : c.moves)
        log.record(from, to, kind);
    EXPECT_EQ(log.follow(c.path, &mark), QString(c.expected));
    // Followed once, the moves are behind it.
    EXPECT_EQ(log.follow(c.expected, &mark), QString(c.expected));
    log.release(mark);
    EXPECT_EQ(log.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MoveLogFollow,
    ::testing::Values(
        FollowCase{"FileRenamed", {{"/r/a.txt", "/r/b.txt", PathKind::kFile}}, "/r/a.txt", "/r/b.txt"},
        FollowCase{"FolderAbove", {{"/r/d", "/r/e", PathKind::kFolder}}, "/r/d/x/a.txt", "/r/e/x/a.txt"},
        FollowCase{"FolderTwiceThenTheFile",
                   {{"/r/d", "/r/d2", PathKind::kFolder},
                    {"/r/d2", "/r/d3", PathKind::kFolder},
                    {"/r/d3/a.txt", "/r/d3/b.txt", PathKind::kFile}},
                   "/r/d/a.txt", "/r/d3/b.txt"},
        FollowCase{"SameNamePrefixIsNoFolderAbove", {{"/r/d", "/r/e", PathKind::kFolder}}, "/r/dx/a.txt",
                   "/r/dx/a.txt"},
        FollowCase{"AFileMoveIsNoFolderMove", {{"/r/d", "/r/e", PathKind::kFile}}, "/r/d/a.txt", "/r/d/a.txt"},
        FollowCase{"Swap",
                   {{"/r/a", "/r/t", PathKind::kFolder},
                    {"/r/b", "/r/a", PathKind::kFolder},
                    {"/r/t", "/r/b", PathKind::kFolder}},
                   "/r/a/f.txt", "/r/b/f.txt"},
        FollowCase{"MovedBefore", {}, "/r/before/a.txt", "/r/before/a.txt"}),
    [](const ::testing::TestParamInfo<FollowCase>& info) { return info.param.name; });

// Moves are kept only while a change queued before them is on its way.
TEST(MoveLog, KeepsMovesOnlyForTheChangesStillHeld)
{
    CMoveLog log;
    log.record("/a", "/b", PathKind::kFile);
    EXPECT_EQ(log.size(), 0u) << "nothing was waiting";
    uint64_t first = log.hold();
    log.record("/c", "/d", PathKind::kFile);
    uint64_t second = log.hold();
    log.record("/e", "/f", PathKind::kFile);
    EXPECT_EQ(log.size(), 2u);
    log.release(first);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(log.follow("/e", &second), QString("/f"));
    EXPECT_EQ(log.size(), 0u);
    log.release(second);
    log.record("/g", "/h", PathKind::kFile);
    EXPECT_EQ(log.size(), 0u);
    uint64_t third = log.hold();
    log.record("/i", "/j", PathKind::kFile);
    log.clear();
    EXPECT_EQ(log.size(), 0u);
    log.release(third);  // after a clear: nothing
    EXPECT_EQ(log.follow("/i", &third), QString("/i"));
}

}  // namespace
