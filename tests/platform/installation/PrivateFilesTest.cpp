#include "platform/PrivateFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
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

namespace {

// A tree of folders with every kind of way in: made in the test's folder,
// "theirs" given to nobody when the test runs as root.
struct Tree {
    explicit Tree(const std::string& base) : base(base)
    {
        for (const char* folder : {"private", "open", "open/inner", "group", "sticky", "sticky/mine",
                                   "sticky/theirs", "other"})
            ::mkdir((base + "/" + folder).c_str(), 0700);
        ::chmod((base + "/open").c_str(), 0777);
        ::chmod((base + "/group").c_str(), 0770);
        ::chmod((base + "/sticky").c_str(), 01777);
        write(base + "/private/file", "x", 0600);
        ::symlink((base + "/private").c_str(), (base + "/sticky/link-mine").c_str());
        ::symlink((base + "/private").c_str(), (base + "/sticky/link-theirs").c_str());
        ::symlink((base + "/open/inner").c_str(), (base + "/private/link-to-open").c_str());
        if (::geteuid() == 0) {
            ::lchown((base + "/sticky/link-theirs").c_str(), kNobody, kNobody);
            ::chown((base + "/sticky/theirs").c_str(), kNobody, kNobody);
            ::chown((base + "/other").c_str(), kNobody, kNobody);
            ::chmod((base + "/other").c_str(), 0755);
        }
    }
    static constexpr uid_t kNobody = 65534;
    const std::string base;
};

struct ChangeRow {
    const char* name;
    const char* folder;  // below the tree; "/" starts an absolute path as it is
    const char* reason;  // what the answer holds ("%" is the tree); empty: nobody else may change it
    bool needsRoot;      // only root can give a folder to another user
};

const ChangeRow kChangeRows[] = {
    {"private", "private", "", false},
    {"below a sticky folder, ours", "sticky/mine", "", false},
    {"through our link in a sticky folder", "sticky/link-mine", "", false},
    {"writable by others", "open", "others may write in %/open", false},
    {"writable by the group", "group", "others may write in %/group", false},
    {"sticky itself", "sticky", "others may write in %/sticky", false},
    {"below a folder others may write", "open/inner", "others may write in %/open, so %/open/inner could be replaced", false},
    {"through a link into a folder others may write", "private/link-to-open", "others may write in %/open, so %/open/inner could be replaced", false},
    {"another user's folder in a sticky one", "sticky/theirs", "others may write in %/sticky, so %/sticky/theirs could be replaced", true},
    {"another user's link in a sticky one", "sticky/link-theirs", "others may write in %/sticky, so %/sticky/link-theirs could be replaced", true},
    {"another user's folder", "other", "%/other belongs to another user", true},
    {"missing", "private/none", "cannot check %/private/none: No such file or directory", false},
    {"a file", "private/file", "%/private/file is not a folder", false},
    {"relative", "/relative/index", "relative/index is not an absolute path", false},
};

void PrintTo(const ChangeRow& row, std::ostream* os) { *os << row.name; }

std::string expand(std::string text, const std::string& tree)
{
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + tree.size()))
        text.replace(at, 1, tree);
    return text;
}

}  // namespace

class OthersMayChangeTest : public ::testing::TestWithParam<ChangeRow> {};

// Whoever may write in a folder on the way to the index folder, or in it,
// could put their own files where the service writes: any such folder is
// named with the reason, a folder that only its user and root may change
// is not.
TEST_P(OthersMayChangeTest, NamesTheFolderOthersMayWriteIn)
{
    const ChangeRow& row = GetParam();
    if (row.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    brtest::TempDir dir;
    const Tree tree(dir.path());
    const std::string folder =
        row.folder[0] == '/' ? std::string(row.folder + 1) : tree.base + "/" + row.folder;
    EXPECT_EQ(whyOthersMayChange(folder, ::geteuid()), expand(row.reason, tree.base));
}

INSTANTIATE_TEST_SUITE_P(Folders, OthersMayChangeTest, ::testing::ValuesIn(kChangeRows),
                         [](const ::testing::TestParamInfo<ChangeRow>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });
