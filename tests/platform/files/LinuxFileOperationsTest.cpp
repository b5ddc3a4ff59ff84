/*
 * Runs copies and moves on a small real tree in a temporary folder, then compares sorted listings
 * of source and destination to show what each operation left behind. A subclass makes every rename
 * report another file system and can fail a chosen file copy, which forces the copying path of a
 * move and its recovery. The last test covers opening a file only when it is a regular one.
 */
#include "platform/files/RegularFile.h"
#include "platform/files/linux/LinuxFileOperations.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace brplatform;

namespace {

// Creates missing parent folders first. A failed assertion here leaves only this helper, so the
// calling test carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The marker text keeps a file that cannot be opened distinct from an empty one.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList listEntries(const QString& root)
{
    QStringList out;
    QDir d(root);
    // Hidden brings in dot files and System brings in broken links, so leftovers of either kind
    // show up in a listing.
    for (const QFileInfo& i : d.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
        // The link test comes first because isDir() follows links: a link to a folder must show as
        // "@" and is not descended into.
        out << i.fileName() + (i.isSymLink() ? "@" : i.isDir() ? "/" : "");
        if (i.isDir() && !i.isSymLink())
            for (const QString& s : listEntries(i.filePath()))
                out << i.fileName() + "/" + s;
    }
    return out;
}

// The tree below root as one sorted text, "a.txt dir/ dir/c.txt link@".
std::string listTree(const QString& root)
{
    QStringList all = listEntries(root);
    all.sort();
    return all.join(' ').toStdString();
}

// Sorts and joins just as listTree does, so expected entries may be written in any order.
std::string names(const QStringList& l)
{
    QStringList s = l;
    s.sort();
    return s.join(' ').toStdString();
}

// Renames always cross a file system, and the n-th file copy fails.
class CrossDeviceOperations final : public LinuxFileOperations {
public:
    int failCopy = 0;  // 1-based; 0 never
    int copies = 0;

protected:
    // EXDEV is what a real rename reports between file systems; returning it without trying makes
    // a move copy the data.
    int renameNoReplace(const QByteArray&, const QByteArray&) override { return EXDEV; }
    bool copyFileData(int in, int out) override
    {
        // Counts every attempt, the failing one included. With failCopy 2 the first file is copied
        // and the second fails; 0 never matches, as the count is at least 1 here.
        if (++copies == failCopy)
            return false;
        return LinuxFileOperations::copyFileData(in, out);
    }
};

struct Tree {
    // Must stay the first member: src and dst are built from its path. The folder dst is not
    // created here.
    brtest::TempDir tmp;
    QString src = QString::fromStdString(tmp.path()) + "/src";
    QString dst = QString::fromStdString(tmp.path()) + "/dst";
    Tree()
    {
        writeFile(src + "/a.txt", "alpha");
        writeFile(src + "/b.txt", "beta");
        writeFile(src + "/dir/c.txt", "gamma");
        // The link holds the relative text "a.txt", so a copy of it points to the a.txt beside the
        // copy.
        QFile::link("a.txt", src + "/link");
    }
};

}  // namespace

TEST(LinuxFileOperationsTest, CopySkipsMissingPathsAndRenamesOnCollision)
{
    Tree t;
    LinuxFileOperations ops;
    const QStringList sources = {t.src + "/a.txt", t.src + "/missing", t.src + "/link", t.src + "/dir"};
    QStringList seen;
    ASSERT_TRUE(ops.copyOrMove(sources, t.dst, FO_COPY, [&](int, int count, const QString& p) {
        seen << QFileInfo(p).fileName() + "/" + QString::number(count);
        return true;
    }));
    // The count is 3 although four sources were given: the missing path is left out before the
    // first progress call.
    EXPECT_EQ(seen, QStringList({"a.txt/3", "link/3", "dir/3"}));
    // The same copy again meets its own results, so each top-level item gets " (2)" while names
    // inside the new folder stay as they were.
    ASSERT_TRUE(ops.copyOrMove(sources, t.dst, FO_COPY));
    EXPECT_EQ(listTree(t.dst), names(QStringList({"a (2).txt", "a.txt", "dir (2)/", "dir (2)/c.txt", "dir/",
                                            "dir/c.txt", "link (2)@", "link@"})));
    EXPECT_EQ(QFile::symLinkTarget(t.dst + "/link"), t.dst + "/a.txt");  // the link, not its target
    EXPECT_EQ(readFile(t.dst + "/dir (2)/c.txt"), "gamma");
    EXPECT_EQ(listTree(t.src), "a.txt b.txt dir/ dir/c.txt link@");  // a copy leaves the sources
}

TEST(LinuxFileOperationsTest, MoveLeavesEveryFilePresentOnce)
{
    Tree t;
    writeFile(t.dst + "/a.txt", "already here");
    LinuxFileOperations ops;
    ASSERT_TRUE(ops.copyOrMove({t.src + "/a.txt", t.src + "/link", t.src + "/dir"}, t.dst, FO_MOVE));
    EXPECT_EQ(listTree(t.src), names(QStringList({"b.txt"})));
    EXPECT_EQ(listTree(t.dst), names(QStringList({"a (2).txt", "a.txt", "dir/", "dir/c.txt", "link@"})));
    EXPECT_EQ(readFile(t.dst + "/a.txt"), "already here");
    EXPECT_EQ(readFile(t.dst + "/a (2).txt"), "alpha");
}

TEST(LinuxFileOperationsTest, FailedMoveAcrossFileSystemsLeavesTheSourceIntact)
{
    // In the first row a.txt has fully moved before b.txt fails, so it stays moved and b.txt stays
    // in the source. In the second the failure is inside dir, so the whole folder remains in the
    // source and no partial copy is left in the destination.
    struct Row {
        const char* name;
        QStringList items;
        int failCopy;
        QStringList srcAfter;
        QStringList dstAfter;
    } rows[] = {
        {"second file fails", {"a.txt", "b.txt"}, 2, {"b.txt", "dir/", "dir/c.txt", "link@"}, {"a.txt"}},
        {"file inside a folder fails", {"dir"}, 1, {"a.txt", "b.txt", "dir/", "dir/c.txt", "link@"}, {}},
        {"nothing fails", {"dir", "link"}, 0, {"a.txt", "b.txt"}, {"dir/", "dir/c.txt", "link@"}},
    };
    for (const Row& r : rows) {
        // Each row needs a fresh tree and a fresh copy counter.
        Tree t;
        CrossDeviceOperations ops;
        ops.failCopy = r.failCopy;
        QStringList paths;
        for (const QString& i : r.items)
            paths << t.src + "/" + i;
        EXPECT_EQ(ops.copyOrMove(paths, t.dst, FO_MOVE), r.failCopy == 0) << r.name;
        EXPECT_EQ(listTree(t.src), names(r.srcAfter)) << r.name;
        EXPECT_EQ(listTree(t.dst), names(r.dstAfter)) << r.name;
        if (r.srcAfter.contains("b.txt")) {
            EXPECT_EQ(readFile(t.src + "/b.txt"), "beta") << r.name;
        }
    }
}

TEST(LinuxFileOperationsTest, RefusesBadRequestsWithoutTouchingAnything)
{
    Tree t;
    LinuxFileOperations ops;
    EXPECT_FALSE(ops.copyOrMove({t.src + "/a.txt"}, t.dst, 3));
    // The valid a.txt comes first, yet nothing may be copied: the whole list is checked before
    // work starts, and dir cannot be copied into its own subfolder.
    EXPECT_FALSE(ops.copyOrMove({t.src + "/a.txt", t.src + "/dir"}, t.src + "/dir/inner", FO_COPY));
    EXPECT_FALSE(ops.copyOrMove({t.src + "/dir"}, t.src + "/dir", FO_MOVE));
    // A refused request must not even create the destination folder.
    EXPECT_FALSE(QFileInfo::exists(t.dst));
    EXPECT_FALSE(QFileInfo::exists(t.src + "/dir/inner"));
    EXPECT_EQ(listTree(t.src), "a.txt b.txt dir/ dir/c.txt link@");
}

TEST(LinuxFileOperationsTest, CandidateNames)
{
    // Number 1 is the name itself. From 2 on, the number goes before the last suffix of a file; a
    // leading dot starts no suffix, and a folder name is never split.
    EXPECT_EQ(LinuxFileOperations::candidateName("a.txt", false, 1), "a.txt");
    EXPECT_EQ(LinuxFileOperations::candidateName("a.txt", false, 2), "a (2).txt");
    EXPECT_EQ(LinuxFileOperations::candidateName("x.tar.gz", false, 3), "x.tar (3).gz");
    EXPECT_EQ(LinuxFileOperations::candidateName(".bashrc", false, 2), ".bashrc (2)");
    EXPECT_EQ(LinuxFileOperations::candidateName("my.dir", true, 2), "my.dir (2)");
}

TEST(RegularFileTest, OpensOnlyRegularFilesNeverThroughLinksNeverBlocking)
{
    brtest::TempDir tmp;
    const QString dir = QString::fromStdString(tmp.path());
    writeFile(dir + "/plain.txt", "text");
    QFile::link(dir + "/plain.txt", dir + "/link.txt");
    // Opening a pipe for reading normally waits for a writer, and there is none, so a blocking
    // open would hang the test here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/pipe.txt").constData(), 0644), 0);
    struct Row {
        const char* name;
        bool opens;
        int error;
    } rows[] = {{"plain.txt", true, 0}, {"link.txt", false, ELOOP}, {"pipe.txt", false, EINVAL},
                {"", false, EINVAL},    {"missing", false, ENOENT}};
    // The empty name gives the path of the folder itself, which is refused with EINVAL like the
    // pipe.
    for (const Row& r : rows) {
        const QString path = dir + "/" + r.name;
        const int fd = openRegularFileNoFollow(path);
        EXPECT_EQ(fd >= 0, r.opens) << r.name;
        if (fd >= 0) {
            ::close(fd);
        } else {
            EXPECT_EQ(errno, r.error) << r.name;
        }
    }
    EXPECT_LT(openRegularFileNoFollow(QString()), 0);
}
