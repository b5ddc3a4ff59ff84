/*
 * Takes one mount table and one config store through three loads in order: the automatic letters
 * are saved, the saved letters outlast a new mount, and BR_DRIVES overrides them while the stored
 * value stays.
 */
#include "store/DriveRoots.h"

#include "platform/drives/fake/FakeMountTable.h"
#include "store/CConfigDB.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

using brplatform::DriveList;
using brplatform::DriveSource;

TEST(DriveRootsTest, AnAutomaticAssignmentIsSavedAndKeepsItsLetters)
{
    brtest::TempDir tmp;
    ::setenv("BR_APPDIR", tmp.path().c_str(), 1);
    ::unsetenv("BR_DRIVES");
    // BR_DRIVES has to be unset by now, since an inherited value would make the first load report
    // Environment and not Automatic.
    initConfigStore();

    brplatform::FakeMountTable mounts;
    mounts.add(254, 0, "/", "ext4", "/dev/vda");
    mounts.add(8, 1, "/data", "ext4", "/dev/sda1");
    const DriveList first = loadDriveList(mounts, true);
    EXPECT_EQ(first.source(), DriveSource::Automatic);
    QString saved;
    ASSERT_TRUE(settingValue("DriveRoots", saved));
    EXPECT_EQ(saved, "C=/;D=/data");

    // A disk mounted later, sorting before /data, must not take D.
    mounts.add(8, 17, "/archive", "ext4", "/dev/sdb1");
    const DriveList second = loadDriveList(mounts, true);
    EXPECT_EQ(second.source(), DriveSource::Saved);
    // The new mount is not appended either: /archive gets no letter while a saved list exists.
    EXPECT_EQ(DriveList::formatSpec(second.drives()), "C=/;D=/data");

    // The window reads without saving; the override wins and is not saved.
    ::setenv("BR_DRIVES", "C=/srv", 1);
    const DriveList env = loadDriveList(mounts, true);
    EXPECT_EQ(env.source(), DriveSource::Environment);
    EXPECT_EQ(DriveList::formatSpec(env.drives()), "C=/srv");
    ASSERT_TRUE(settingValue("DriveRoots", saved));
    EXPECT_EQ(saved, "C=/;D=/data");

    ::unsetenv("BR_DRIVES");
    // Closed here, while tmp is still in scope.
    closeConfigStore();
    ::unsetenv("BR_APPDIR");
}
