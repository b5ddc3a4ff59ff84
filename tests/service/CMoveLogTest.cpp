/*
 * Checks how a path written down before some moves is carried to where its file lies after them.
 * hold() marks the moment a change was queued, record() numbers a move, and follow() replays the
 * moves made since the mark, one after another. Its last argument limits the replay to moves
 * already reported through applied(). release() gives up a mark, and moves that no remaining mark
 * needs go with it, so the tests watch size() as well.
 */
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
    // No mark is held here, so the move must leave no trace: the MovedBefore case expects
    // /r/before/a.txt to stay as it is.
    log.applied(log.record("/r/before", "/r/elsewhere", PathKind::kFolder));  // seen already
    const uint64_t mark = log.hold();
    uint64_t last = 0;
    for (const auto& [from, to, kind] : c.moves)
        last = log.record(from, to, kind);
    EXPECT_EQ(log.follow(c.path, mark, false), QString(c.expected));
    // The rows stay where they are until the index has applied the moves.
    EXPECT_EQ(log.follow(c.path, mark, true), QString(c.path));
    // Applying the last number covers the earlier moves too. A case without moves passes 0, which
    // must change nothing.
    log.applied(last);
    EXPECT_EQ(log.follow(c.path, mark, true), QString(c.expected));
    log.release(mark);
    EXPECT_EQ(log.size(), 0u);
}

// Order matters in Swap: /r/a/f.txt becomes /r/t/f.txt, the second move does not match that, and
// the third makes it /r/b/f.txt.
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

// Moves are kept only while a change queued before them is on its way, and
// a change written before a move is applied stays under its old path.
TEST(MoveLog, KeepsMovesOnlyForTheChangesStillHeld)
{
    CMoveLog log;
    log.record("/a", "/b", PathKind::kFile);
    EXPECT_EQ(log.size(), 0u) << "nothing was waiting";
    const uint64_t first = log.hold();
    const uint64_t toD = log.record("/c", "/d", PathKind::kFile);
    const uint64_t second = log.hold();
    log.record("/e", "/f", PathKind::kFolder);
    EXPECT_EQ(log.size(), 2u);
    log.applied(toD);
    EXPECT_EQ(log.follow("/c", first, true), QString("/d"));
    EXPECT_EQ(log.follow("/e/x", first, true), QString("/e/x")) << "not applied yet";
    EXPECT_EQ(log.follow("/e/x", first, false), QString("/f/x"));
    log.release(first);
    // The move of /c came before the second mark, so it goes with the first; the move of /e stays
    // for the second.
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(log.follow("/c", second, false), QString("/c")) << "moved before it was queued";
    log.release(second);
    EXPECT_EQ(log.size(), 0u);
    const uint64_t third = log.hold();
    log.record("/i", "/j", PathKind::kFile);
    log.clear();
    EXPECT_EQ(log.size(), 0u);
    log.release(third);  // after a clear: nothing
    EXPECT_EQ(log.follow("/i", third, false), QString("/i"));
}

}  // namespace
