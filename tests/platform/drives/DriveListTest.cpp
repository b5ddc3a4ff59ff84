/*
 * Checks how mounted file systems become a list of lettered drives, whether the list comes from an
 * environment text, a saved text or automatic selection. A fixed in-memory table plays the
 * machine, and most checks compare the list formatted back to text, so one string covers letters,
 * roots and order. The last two tests turn to the Linux table, first with sample text and then
 * with the mounts of the running machine.
 */
#include "platform/drives/DriveList.h"
#include "platform/drives/fake/FakeMountTable.h"
#include "platform/drives/linux/LinuxMountTable.h"

#include <gtest/gtest.h>

using namespace brplatform;

namespace {

FakeMountTable machine()
{
    FakeMountTable t;
    t.add(0, 21, "/proc", "proc", "proc");
    t.add(254, 0, "/", "ext4", "/dev/vda");
    t.add(0, 24, "/dev/shm", "tmpfs", "tmpfs");
    t.add(8, 1, "/data", "ext4", "/dev/sda1");
    t.add(8, 1, "/srv/sub", "ext4", "/dev/sda1", "/sub");  // bind of /data/sub
    t.add(8, 17, "/media/usb", "vfat", "/dev/sdb1");
    t.add(0, 40, "/home", "btrfs", "/dev/sdc", "/@home");
    t.add(0, 40, "/var", "btrfs", "/dev/sdc", "/@var");  // another subvolume: stays
    t.add(0, 50, "/net", "nfs4", "server:/export");
    t.add(7, 0, "/snap/core", "squashfs", "/dev/loop0");
    // Removability is keyed by device number, so 8:17 marks whatever is mounted from /dev/sdb1.
    t.removable.insert(qMakePair(8u, 17u));
    return t;
}

QString spec(const std::vector<DriveInfo>& d) { return DriveList::formatSpec(d); }

}  // namespace

TEST(DriveListTest, AutomaticTakesLocalBlockFileSystemsRootFirst)
{
    const FakeMountTable t = machine();
    const std::vector<DriveInfo> d = DriveList::automatic(t);
    // Letters after C follow the sorted paths, not the table: /media/usb was added before /home
    // but gets F. /srv/sub gets no letter because device 8:1 is already there as /data.
    EXPECT_EQ(spec(d), "C=/;D=/data;E=/home;F=/media/usb;G=/var");
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d[0].device, "/dev/vda");
    EXPECT_EQ(d[0].fsType, "ext4");
    EXPECT_TRUE(d[0].fixed);
    EXPECT_TRUE(d[0].readable);
    EXPECT_FALSE(d[3].fixed);  // the USB stick
}

TEST(DriveListTest, ParseSpecKeepsValidEntriesAndSkipsTheRest)
{
    FakeMountTable t = machine();
    t.unlistable.insert("/mnt/gone");
    // Spaces, lower case and a trailing slash are tidied, so " d=/data/ " becomes D=/data. Dropped
    // are a digit as letter, a relative root, an entry without "=", a second C and a second /data.
    // An unlistable root stays, but as unreadable.
    const std::vector<DriveInfo> d =
        DriveList::parseSpec("C=/; d=/data/ ;1=/x;E=relative;F;C=/again;G=/data;H=/media/usb/docs;I=/mnt/gone", t);
    EXPECT_EQ(spec(d), "C=/;D=/data;H=/media/usb/docs;I=/mnt/gone");
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[1].device, "/dev/sda1");
    EXPECT_FALSE(d[2].fixed);      // inside the removable mount
    EXPECT_FALSE(d[3].readable);
}

TEST(DriveListTest, ResolveTakesTheFirstSourceThatIsSet)
{
    const FakeMountTable t = machine();
    DriveList env = DriveList::resolve("C=/tmp/x", "C=/;D=/data", t);
    EXPECT_EQ(env.source(), DriveSource::Environment);
    EXPECT_EQ(spec(env.drives()), "C=/tmp/x");
    // An empty text counts as not set, so the choice falls through to the next source.
    DriveList saved = DriveList::resolve("", "C=/;D=/data", t);
    EXPECT_EQ(saved.source(), DriveSource::Saved);
    EXPECT_EQ(spec(saved.drives()), "C=/;D=/data");
    DriveList automatic = DriveList::resolve("", "", t);
    EXPECT_EQ(automatic.source(), DriveSource::Automatic);
    EXPECT_EQ(automatic.drives().size(), 5u);
}

TEST(DriveListTest, DriveOfPicksTheLongestWholeComponentRoot)
{
    // The table is empty: roots given in a text need no matching mount.
    const FakeMountTable t;
    const DriveList list = DriveList::resolve("C=/;D=/data;E=/data/inner", "", t);
    struct Row {
        const char* path;
        char letter;  // 0: no drive
    } rows[] = {
        {"/database/x", 'C'}, {"/data", 'D'},          {"/data/x", 'D'},   {"/data/inner/y", 'E'},
        {"/data/innerx", 'D'}, {"/", 'C'},             {"relative/x", 0}, {"", 0},
    };
    // A plain prefix match would put /database/x on D; comparing whole components leaves it to C.
    // Likewise /data/innerx belongs to D, not E.
    for (const Row& r : rows) {
        const DriveInfo* d = list.driveOf(r.path);
        if (r.letter == 0) {
            EXPECT_EQ(d, nullptr) << r.path;
        } else {
            ASSERT_NE(d, nullptr) << r.path;
            EXPECT_EQ(d->letter, QLatin1Char(r.letter)) << r.path;
        }
    }
    const DriveList noRoot = DriveList::resolve("D=/data", "", t);
    EXPECT_EQ(noRoot.driveOf("/database/x"), nullptr);
    EXPECT_EQ(noRoot.drive('D')->root, "/data");
}

TEST(DriveListTest, MountInfoParsingUnescapesAndSkipsMalformedLines)
{
    const QByteArray text =
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 28 8:17 / /media/my\\040stick rw shared:5 master:2 - vfat /dev/sdb1 rw\n"
        "garbage line\n"
        "41 28 x:y / /bad rw - ext4 /dev/sdz rw\n"
        "42 28 8:1 /sub /srv rw - ext4 /dev/sda1 rw\n";
    const std::vector<MountEntry> m = LinuxMountTable::parseMountInfo(text);
    // Three of five lines survive, so m[1] is the USB line and m[2] the last one.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[1].mountPoint, "/media/my stick");
    EXPECT_EQ(m[1].fsType, "vfat");
    EXPECT_EQ(m[1].source, "/dev/sdb1");
    EXPECT_EQ(m[1].major, 8u);
    EXPECT_EQ(m[1].minor, 17u);
    EXPECT_EQ(m[2].fsRoot, "/sub");
}

TEST(DriveListTest, TheMachineHasARootDriveOrNone)
{
    LinuxMountTable t;
    const std::vector<DriveInfo> d = DriveList::automatic(t);
    // The root file system may be an overlay (containers); when it is a
    // disk, it is C.
    for (const DriveInfo& i : d)
        if (i.root == "/") {
            EXPECT_EQ(i.letter, QLatin1Char('C'));
        }
}
