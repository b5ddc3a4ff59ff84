// The file of writes kept for the next start: what it gives back, and what
// it refuses to read (a file cut short, changed, planted or linked).
#include "store/KeptWritesFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using brstore::KeptWrite;
using Kind = KeptWrite::Kind;

const std::vector<KeptWrite> kWrites = {
    {Kind::Log, QByteArray("Failed to open: /a/\xe8\xb7\xaf\xe5\xbe\x84 it's.txt."), 0},
    {Kind::Stat, ".txt", 3},
    {Kind::Total, ".pdf", -1},
    {Kind::LogsDropped, QByteArray(), 12},
    {Kind::Log, QByteArray("nul\0inside", 10), 0},
    {Kind::Log, QByteArray(), 0},
};

class KeptWritesFileTest : public ::testing::Test {
protected:
    QString file() const { return QString::fromStdString(tmp.path() + "/kept-writes"); }
    std::string name() const { return tmp.path() + "/kept-writes"; }
    void writeBytes(const QByteArray& bytes)
    {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    brtest::TempDir tmp;
};

TEST_F(KeptWritesFileTest, GivesBackEveryWriteInOrderAndIsGoneOnceNoneIsLeft)
{
    std::vector<KeptWrite> read;
    QString why;
    EXPECT_TRUE(brstore::loadKeptWrites(file(), read, &why)) << "no file: nothing kept";
    EXPECT_TRUE(read.empty());

    ASSERT_TRUE(brstore::saveKeptWrites(file(), kWrites, &why)) << why.toStdString();
    struct stat st;
    ASSERT_EQ(::lstat(name().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(QFile::exists(file() + ".new"));
    ASSERT_TRUE(brstore::loadKeptWrites(file(), read, &why)) << why.toStdString();
    EXPECT_TRUE(read == kWrites);

    // A second save replaces the first whole.
    ASSERT_TRUE(brstore::saveKeptWrites(file(), {kWrites[1]}, &why));
    ASSERT_TRUE(brstore::loadKeptWrites(file(), read, &why));
    EXPECT_TRUE(read == std::vector<KeptWrite>{kWrites[1]});

    ASSERT_TRUE(brstore::saveKeptWrites(file(), {}, &why));
    EXPECT_FALSE(QFile::exists(file()));
}

// Every cut and every changed byte is seen; nothing of such a file is used.
TEST_F(KeptWritesFileTest, AFileCutShortOrChangedAnywhereGivesNothing)
{
    const QByteArray good = brstore::encodeKeptWrites(kWrites);
    std::vector<KeptWrite> read;
    ASSERT_TRUE(brstore::decodeKeptWrites(good, read, nullptr));
    for (int cut = 0; cut < good.size(); ++cut) {
        QString why;
        EXPECT_FALSE(brstore::decodeKeptWrites(good.left(cut), read, &why)) << cut;
        EXPECT_TRUE(read.empty());
        EXPECT_FALSE(why.isEmpty());
    }
    for (int at = 0; at < good.size(); ++at) {
        QByteArray changed = good;
        changed[at] = char(changed[at] ^ 0x01);
        EXPECT_FALSE(brstore::decodeKeptWrites(changed, read, nullptr)) << at;
    }
    EXPECT_FALSE(brstore::decodeKeptWrites(good + "x", read, nullptr));
}

// Only a plain file of this user's that no one else may write is read: the
// folder is private, but a file an older installation or another tool left
// must not put rows into the log.
TEST_F(KeptWritesFileTest, AFileAnotherUserCouldHaveWrittenIsNotRead)
{
    const QByteArray good = brstore::encodeKeptWrites(kWrites);
    struct Case {
        const char* name;
        std::function<void()> make;
        bool needsRoot;
    };
    const std::string elsewhere = tmp.path() + "/elsewhere";
    // A good file of this user's under another name.
    auto writeElsewhere = [&] {
        QFile f(QString::fromStdString(elsewhere));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(good);
        f.close();
        ::chmod(elsewhere.c_str(), 0600);
    };
    const Case cases[] = {
        {"writable by all",
         [&] {
             writeBytes(good);
             ::chmod(name().c_str(), 0666);
         },
         false},
        {"a symbolic link to a good file",
         [&] {
             writeElsewhere();
             ASSERT_EQ(::symlink(elsewhere.c_str(), name().c_str()), 0);
         },
         false},
        {"a second name of another file",
         [&] {
             writeElsewhere();
             ASSERT_EQ(::link(elsewhere.c_str(), name().c_str()), 0);
         },
         false},
        {"another user's",
         [&] {
             writeBytes(good);
             ::chmod(name().c_str(), 0600);
             ASSERT_EQ(::chown(name().c_str(), 65534, 65534), 0);
         },
         true},
        {"a folder", [&] { ASSERT_EQ(::mkdir(name().c_str(), 0700), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(elsewhere.c_str());
        ::unlink(name().c_str());
        ::rmdir(name().c_str());
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("skipped \"%s\": needs root to give a file to another user\n", c.name);
            continue;
        }
        c.make();
        std::vector<KeptWrite> read{kWrites[0]};
        QString why;
        EXPECT_FALSE(brstore::loadKeptWrites(file(), read, &why));
        EXPECT_TRUE(read.empty());
        EXPECT_FALSE(why.isEmpty());
    }
}

}  // namespace
