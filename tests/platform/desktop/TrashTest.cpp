#include "platform/desktop/Trash.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using brplatform::TrashPlaces;

namespace {

void writeFile(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class TrashTest : public ::testing::Test {
protected:
    brtest::TempDir temp;
    QString root = QString::fromStdString(temp.path());
};

// Where the home trash lies for the environment a user may have: a new
// account without ~/.local/share, its own XDG_DATA_HOME, a relative one
// (ignored, never a folder below the working folder).
struct HomeCase {
    const char* name;
    const char* dataHome;  // %R: the test's folder
    const char* trash;
};

const HomeCase kHomeCases[] = {
    {"new account", "", "%R/home/.local/share/Trash"},
    {"own data home", "%R/data", "%R/data/Trash"},
    {"relative data home", "data", "%R/home/.local/share/Trash"},
};

class HomeTrash : public TrashTest, public ::testing::WithParamInterface<HomeCase> {};

TEST_P(HomeTrash, MadeWithItsFoldersAndAnEntryFileManagersRead)
{
    const HomeCase& c = GetParam();
    const QString file = root + "/docs/my report.txt";
    writeFile(file, "kept");
    // The working folder must never receive the trash.
    const QString work = root + "/work";
    QDir().mkpath(work);
    const QString before = QDir::currentPath();
    QDir::setCurrent(work);
    TrashPlaces places{QString(c.dataHome).replace("%R", root), root + "/home", unsigned(::getuid())};
    QString reason;
    const bool moved = brplatform::moveToTrash(file, &reason, places);
    QDir::setCurrent(before);
    ASSERT_TRUE(moved) << reason.toStdString();

    const QString trash = QString(c.trash).replace("%R", root);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(readFile(trash + "/files/my report.txt"), "kept");
    EXPECT_EQ(modeOf(trash), 0700u);
    const QString info = readFile(trash + "/info/my report.txt.trashinfo");
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + QFile::encodeName(file).toPercentEncoding("/") +
                                "\nDeletionDate="))
        << info.toStdString();
    EXPECT_TRUE(QDir(work).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, HomeTrash, ::testing::ValuesIn(kHomeCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// A second item of the same name gets its own name in files/ and info/,
// and the first stays as it was.
TEST_F(TrashTest, ANameTakenInTheTrashGetsAnother)
{
    TrashPlaces places{root + "/data", root + "/home", unsigned(::getuid())};
    for (const char* text : {"first", "second"}) {
        writeFile(root + "/a.txt", text);
        QString reason;
        ASSERT_TRUE(brplatform::moveToTrash(root + "/a.txt", &reason, places)) << reason.toStdString();
    }
    EXPECT_EQ(readFile(root + "/data/Trash/files/a.txt"), "first");
    EXPECT_EQ(readFile(root + "/data/Trash/files/a (2).txt"), "second");
    EXPECT_TRUE(QFileInfo::exists(root + "/data/Trash/info/a (2).txt.trashinfo"));
}

// What cannot be trashed stays, and the reason names the cause.
TEST_F(TrashTest, WhatCannotBeTrashedStaysWithTheReason)
{
    TrashPlaces places{root + "/data", root + "/home", unsigned(::getuid())};
    QString reason;
    EXPECT_FALSE(brplatform::moveToTrash(root + "/gone.txt", &reason, places));
    EXPECT_EQ(reason, "it does not exist");

    // A trash folder that is not a folder: nothing else is tried.
    writeFile(root + "/data/Trash", "not a folder");
    writeFile(root + "/b.txt");
    EXPECT_FALSE(brplatform::moveToTrash(root + "/b.txt", &reason, places));
    EXPECT_EQ(reason, "the trash folder " + root + "/data/Trash is not a folder");
    EXPECT_TRUE(QFileInfo::exists(root + "/b.txt"));
}

// A file system of its own (a tmpfs mounted in the test's folder) stands
// for a second disk: its files go to the trash at its top, not home.
class OtherFileSystem : public TrashTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a file system needs root";
        mount = root + "/disk";
        QDir().mkpath(mount);
        if (::mount("brtest", QFile::encodeName(mount).constData(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "a tmpfs could not be mounted here";
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            ::umount2(QFile::encodeName(mount).constData(), MNT_DETACH);
    }
    QString mount;
    bool mounted = false;
};

TEST_F(OtherFileSystem, FilesGoToTheTrashAtItsTop)
{
    TrashPlaces places{root + "/data", root + "/home", unsigned(::getuid())};
    const QString uid = QString::number(::getuid());
    writeFile(mount + "/sub/a.txt", "on the disk");
    QString reason;
    ASSERT_TRUE(brplatform::moveToTrash(mount + "/sub/a.txt", &reason, places)) << reason.toStdString();
    const QString trash = mount + "/.Trash-" + uid;
    EXPECT_EQ(readFile(trash + "/files/a.txt"), "on the disk");
    EXPECT_TRUE(readFile(trash + "/info/a.txt.trashinfo").startsWith("[Trash Info]\nPath=sub/a.txt\n"));
    EXPECT_EQ(modeOf(trash), 0700u);
    EXPECT_FALSE(QFileInfo::exists(root + "/data/Trash"));

    // An administrator's shared .Trash (sticky) holds a folder per user.
    QDir().mkpath(mount + "/.Trash");
    ::chmod(QFile::encodeName(mount + "/.Trash").constData(), 01777);
    writeFile(mount + "/b.txt");
    ASSERT_TRUE(brplatform::moveToTrash(mount + "/b.txt", &reason, places)) << reason.toStdString();
    EXPECT_TRUE(QFileInfo::exists(mount + "/.Trash/" + uid + "/files/b.txt"));

    // A .Trash-uid that is a link someone planted is never used.
    QDir(mount + "/.Trash").removeRecursively();
    QDir(trash).removeRecursively();
    QDir().mkpath(mount + "/elsewhere");
    ASSERT_TRUE(QFile::link(mount + "/elsewhere", trash));
    writeFile(mount + "/c.txt");
    EXPECT_FALSE(brplatform::moveToTrash(mount + "/c.txt", &reason, places));
    EXPECT_EQ(reason, "the trash folder " + trash + " is not a folder");
    EXPECT_TRUE(QFileInfo::exists(mount + "/c.txt"));
    EXPECT_TRUE(QDir(mount + "/elsewhere").isEmpty());

    // The top of a file system is not an item in it.
    EXPECT_FALSE(brplatform::moveToTrash(mount, &reason, places));
    EXPECT_EQ(reason, "it is the top of its file system");
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Trashes count files of its own as the user uid in a child process; the
// child's exit status is the number of files that could not be trashed.
pid_t trashAs(uid_t uid, gid_t gid, const QString& items, int count, const TrashPlaces& places)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        ::_exit(255);
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const QString file = items + QStringLiteral("/item%1.txt").arg(i);
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            ::_exit(254);
        f.close();
        QString reason;
        if (!brplatform::moveToTrash(file, &reason, places))
            ++failed;
    }
    ::_exit(failed > 200 ? 200 : failed);
}

// A shared .Trash whose owner swaps the user's folder in it for a link to a
// folder of theirs (renameat2 with RENAME_EXCHANGE, in a loop) while the
// user trashes files: every file lands in a trash folder of the user's own,
// never in the owner's. A .Trash of another user than root is not used at
// all; root's is used through the folders as opened.
TEST_F(OtherFileSystem, ATrashFolderSwappedForALinkSendsNothingElsewhere)
{
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "the test trashes as the user nobody, whom this machine lacks";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const QString user = QString::number(uid);
    // Room for every item and its entry (a page each).
    ASSERT_EQ(::mount("brtest", QFile::encodeName(mount).constData(), "tmpfs", MS_REMOUNT, "size=16m"), 0);
    // The trashing user must reach the disk.
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(mount).constData(), 01777), 0);
    const TrashPlaces places{root + "/data", root + "/home", unsigned(uid)};

    struct OwnerCase {
        const char* name;
        uid_t owner;
        bool sharedUsed;
    };
    const OwnerCase cases[] = {{"another user's .Trash", 1, false}, {"root's .Trash", 0, true}};
    for (const OwnerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shared = mount + "/.Trash", mine = shared + "/" + user, decoy = shared + "/decoy";
        const QString theirs = mount + "/theirs", own = mount + "/.Trash-" + user, items = mount + "/items";
        for (const QString& d : {shared, theirs, own, items})
            QDir(d).removeRecursively();
        // The shared folder as its owner made it, the user's folder in it as
        // the user made it, and the owner's folder the link points to, open
        // to anyone.
        for (const QString& d : {shared, theirs, theirs + "/files", theirs + "/info"}) {
            ASSERT_TRUE(QDir().mkpath(d));
            ASSERT_EQ(::chown(QFile::encodeName(d).constData(), c.owner, c.owner), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(d).constData(), d == shared ? 01777 : 0777), 0);
        }
        for (const QString& d : {mine, mine + "/files", mine + "/info", items}) {
            ASSERT_TRUE(QDir().mkpath(d));
            ASSERT_EQ(::chown(QFile::encodeName(d).constData(), uid, gid), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(d).constData(), 0700), 0);
        }
        ASSERT_EQ(::symlink("../theirs", QFile::encodeName(decoy).constData()), 0);

        constexpr int kFiles = 400;
        const pid_t child = trashAs(uid, gid, items, kFiles, places);
        ASSERT_GT(child, 0);
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            const QByteArray a = QFile::encodeName(mine), b = QFile::encodeName(decoy);
            while (!stop.load())
                if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
                    ++swaps;
        });
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        stop = true;
        swapper.join();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "files that could not be trashed";
        EXPECT_GT(swaps.load(), 0);

        EXPECT_EQ(entriesOf(theirs + "/files").join(' ').toStdString(), "");
        EXPECT_EQ(entriesOf(theirs + "/info").join(' ').toStdString(), "");
        EXPECT_EQ(entriesOf(items).join(' ').toStdString(), "");
        // The user's folder in the shared one, at whichever name the last
        // swap left it.
        const QString real = QFileInfo(mine).isSymLink() ? decoy : mine;
        const int inShared = entriesOf(real + "/files").size();
        const int inOwn = entriesOf(own + "/files").size();
        EXPECT_EQ(inShared + inOwn, kFiles);
        EXPECT_EQ(entriesOf(real + "/info").size() + entriesOf(own + "/info").size(), kFiles);
        if (!c.sharedUsed)
            EXPECT_EQ(inShared, 0);
    }
}

}  // namespace
