#include "platform/PrivateFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <grp.h>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brplatform;

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

ino_t inodeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

struct NoShareGroup {
    ~NoShareGroup() { setShareGroup("", nullptr); }
};

}  // namespace

// A file others could open is replaced by a private copy, so that a reader
// who opened it before keeps only the old one; a file that was private
// already keeps its inode.
TEST(PrivateFilesTest, AFileOthersCouldOpenIsReplacedByAPrivateCopy)
{
    brtest::TempDir dir;
    const std::string open = dir.path() + "/log.db", closed = dir.path() + "/config.db";
    const std::string big(300000, 'x');
    write(open, "rows " + big, 0644);
    write(closed, "settings", 0600);
    const int reader = ::open(open.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    const ino_t before = inodeOf(open), closedBefore = inodeOf(closed);

    std::string warning;
    EXPECT_TRUE(renewPrivate(open, &warning)) << warning;
    EXPECT_TRUE(renewPrivate(closed, &warning)) << warning;
    EXPECT_TRUE(renewPrivate(dir.path() + "/missing", &warning));

    EXPECT_EQ(modeOf(open), 0600u);
    EXPECT_NE(inodeOf(open), before);
    EXPECT_EQ(read(open), "rows " + big);
    EXPECT_EQ(inodeOf(closed), closedBefore);
    EXPECT_EQ(modeOf(closed), 0600u);
    // What is written from now on never reaches the old reader.
    write(open, "new rows", 0600);
    char first[4] = {};
    ASSERT_EQ(::pread(reader, first, 4, 0), 4);
    EXPECT_EQ(std::string(first, 4), "rows");
    ::close(reader);
    EXPECT_FALSE(::access((open + ".private").c_str(), F_OK) == 0);
}

TEST(PrivateFilesTest, LinksAreNeverFollowed)
{
    brtest::TempDir dir;
    const std::string target = dir.path() + "/target", link = dir.path() + "/dbkey";
    write(target, "k", 0644);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(makePrivate(link));
    std::string warning;
    renewPrivate(link, &warning);
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_EQ(read(target), "k");
}

// The folder is closed to others; a folder meant for everyone is not.
TEST(PrivateFilesTest, FoldersAreClosedUnlessMeantForEveryone)
{
    brtest::TempDir dir;
    const std::string app = dir.path() + "/app", shared = dir.path() + "/shared";
    ASSERT_EQ(::mkdir(app.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ::chmod(shared.c_str(), 01777);
    std::string warning;
    EXPECT_TRUE(makePrivateFolder(app, &warning)) << warning;
    EXPECT_EQ(modeOf(app), 0700u);
    EXPECT_FALSE(makePrivateFolder(shared, &warning));
    EXPECT_NE(warning.find("shared by everyone"), std::string::npos) << warning;
    EXPECT_EQ(modeOf(shared), 01777u);
}

// An administrator's share group may read; everyone else still may not.
TEST(PrivateFilesTest, AShareGroupReadsAndNoOneElse)
{
    NoShareGroup reset;
    std::string reason;
    EXPECT_FALSE(setShareGroup("no-such-group-brisel", &reason));
    EXPECT_NE(reason.find("no group"), std::string::npos) << reason;
    EXPECT_EQ(privateFileMode(), 0600u);

    const struct group* own = ::getgrgid(::getegid());
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(setShareGroup(own->gr_name, &reason)) << reason;
    EXPECT_EQ(privateFileMode(), 0640u);
    EXPECT_EQ(privateFolderMode(), 0750u);
    brtest::TempDir dir;
    const std::string db = dir.path() + "/C.db";
    write(db, "index", 0666);
    EXPECT_TRUE(renewPrivate(db, &reason)) << reason;
    EXPECT_EQ(modeOf(db), 0640u);
    struct stat st;
    ASSERT_EQ(::stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, ::getegid());

    if (::geteuid() == 0) {
        // Root gives the files to any group.
        const struct group* other = ::getgrnam("nogroup");
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(setShareGroup("nogroup", &reason)) << reason;
        EXPECT_TRUE(makePrivate(db));
        ASSERT_EQ(::stat(db.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, other->gr_gid);
    }
}
