/*
 * Checks the store's utility functions against fixed inputs, then the single-instance check in two
 * ways. The plain tests walk a table and print the input of a failing row. The process test forks
 * children that each make the check for themselves, with two pipes fixing the order, since every
 * expectation there depends on which process holds the object at that moment. The last test stays
 * in one process and passes in fake kernel objects and privileges, so that a failure can be set up
 * by name.
 */
#include "store/Utilities.h"
#include "platform/kobj/fake/FakeKernelObjects.h"
#include "platform/privileges/fake/FakePrivileges.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <csignal>
#include <cstdlib>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

TEST(UtilitiesTest, FormatFileSize)
{
    // Sizes below 1 KB, zero included, read as 1.00 KB. The unit is chosen before rounding:
    // 1048575 / 1024 is 1023.999, which prints as 1024.00 KB and not 1.00 MB. TB is the largest
    // unit expected, so 2^50 gives 1024.00 TB.
    struct Row {
        uint64_t size;
        const char* text;
    } rows[] = {{0, "1.00 KB"},          {1023, "1.00 KB"},           {1024, "1.00 KB"},
                {1536, "1.50 KB"},       {1048575, "1024.00 KB"},     {1048576, "1.00 MB"},
                {52428800, "50.00 MB"},  {1ull << 30, "1.00 GB"},     {1ull << 50, "1024.00 TB"}};
    for (const Row& r : rows)
        EXPECT_EQ(formatFileSize(r.size), r.text) << r.size;
}

TEST(UtilitiesTest, FileTimeConversions)
{
    // File times count 100 ns ticks from 1601, and 116444736000000000 is the Unix epoch. Ten
    // million ticks make a second, and the division drops the fraction toward zero: half a second
    // before the epoch gives 0, not -1.
    struct Row {
        uint64_t fileTime;
        qint64 seconds;
    } rows[] = {{116444736000000000ull, 0},  {116444736010000000ull, 1},
                {116444736009999999ull, 0},  {116444735990000000ull, -1},
                {116444735995000000ull, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(fileTimeToUnixSeconds(r.fileTime), r.seconds) << r.fileTime;
        // The two-argument form takes the low 32 bits first, then the high ones.
        EXPECT_EQ(fileTimeToUnixSeconds(uint32_t(r.fileTime), uint32_t(r.fileTime >> 32)), r.seconds);
    }
    EXPECT_EQ(dateTimeToFileTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC)), 116444736000000000ull);
    EXPECT_EQ(dateTimeToFileTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0, 1), Qt::UTC)), 116444736010000000ull);
    const QDateTime local(QDate(2020, 6, 1), QTime(12, 0), Qt::LocalTime);
    EXPECT_EQ(dateTimeToFileTime(local), dateTimeToFileTime(local.toUTC()));
}

TEST(UtilitiesTest, TempFiles)
{
    // A leading tilde is enough whatever the suffix; a tilde elsewhere is not. The suffix is
    // compared without regard to case.
    struct Row {
        const char* name;
        const char* suffix;
        bool temp;
    } rows[] = {{"~a.txt", "txt", true},  {"~", "", true},          {"a.TMP", "TMP", true},
                {"a.Temp", "Temp", true}, {"a.tmp", "tmp", true},    {"a.txt", "txt", false},
                {"", "", false},          {"a~.txt", "txt", false}};
    for (const Row& r : rows)
        EXPECT_EQ(isTempFile(r.name, r.suffix), r.temp) << r.name;
}

TEST(UtilitiesTest, OperationOtherThanCopyOrMoveFails)
{
    brtest::TempDir tmp;
    EXPECT_FALSE(shellCopyOrMoveFiles({}, QString::fromStdString(tmp.path()) + "/d", 3));
    EXPECT_FALSE(shellCopyOrMoveFiles({}, QString::fromStdString(tmp.path()) + "/d", 0));
    // The same empty list succeeds with operation 2, so the failures above come from the operation
    // and not from having no files.
    EXPECT_TRUE(shellCopyOrMoveFiles({}, QString::fromStdString(tmp.path()) + "/d", 2));
}

TEST(UtilitiesTest, WorkingSet)
{
    EXPECT_GT(workingSetSize(), 0u);
    trimWorkingSet();
    EXPECT_FALSE(enablePrivilege("SeNoSuchPrivilege", true));
}

TEST(UtilitiesTest, SingleInstanceAcrossProcesses)
{
    // Each child is a fresh process with the machine's kernel objects in a
    // folder of this test.
    brtest::TempDir tmp;
    ::setenv("BR_KOBJ_DIR", (tmp.path() + "/kobj").c_str(), 1);
    EXPECT_TRUE(singleInstanceName().startsWith("Global\\")) << singleInstanceName().toStdString();
    EXPECT_TRUE(singleInstanceName().endsWith("_BRFS"));
    EXPECT_FALSE(singleInstanceName().contains('.'));

    auto check = [] {
        const pid_t pid = ::fork();
        // _exit keeps the child from running the test framework's own exit work. The exit code
        // carries the answer: 1 when another instance was seen, 0 when not.
        if (pid == 0)
            ::_exit(checkSingleInstance() ? 1 : 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    // The first instance holds the object, lets go of it when told, and
    // takes it again when told.
    int ready[2], go[2];
    // Each byte on a pipe is one step: the child reports on ready and waits on go, so no check
    // runs before the holder has finished its change.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t first = ::fork();
    if (first == 0) {
        char r = checkSingleInstance() ? 'y' : 'n';
        (void)!::write(ready[1], &r, 1);
        (void)!::read(go[0], &r, 1);
        releaseSingleInstance();
        (void)!::write(ready[1], &r, 1);
        (void)!::read(go[0], &r, 1);
        r = checkSingleInstance() ? 'y' : 'n';
        (void)!::write(ready[1], &r, 1);
        // The holder must stay alive, or its exit would end the hold before the checks that
        // follow.
        for (;;)
            ::pause();
    }
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    EXPECT_EQ(r, 'n') << "the first instance sees no other";
    EXPECT_EQ(check(), 1) << "a second instance sees the first";
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    // This checking child ends at once, so it leaves nothing behind that would stop the first
    // instance from taking the object again.
    EXPECT_EQ(check(), 0) << "after the first let go of it";
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    EXPECT_EQ(r, 'n') << "the first takes it again";
    EXPECT_EQ(check(), 1) << "and a second instance sees it again";
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    // SIGKILL gives the holder no chance to release anything, and waitpid has confirmed its end
    // before this check.
    EXPECT_EQ(check(), 0) << "after the first was killed";
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
    ::unsetenv("BR_KOBJ_DIR");
}

// A check that cannot be made says why and reads as "do not run", never as
// "no other instance"; a plain second instance gives no reason.
TEST(UtilitiesTest, ASingleInstanceCheckThatCannotBeMadeStopsTheRunWithItsReason)
{
    brplatform::FakeKernelObjects objects;
    brplatform::FakePrivileges privileges;
    const std::string name = singleInstanceName().toStdString();
    struct {
        const char* label;
        // A pointer to member lets one loop fill either of the fake's name sets.
        std::set<std::string> brplatform::FakeKernelObjects::*list;
        bool anotherRuns;
    } const cases[] = {
        {"not this user's", &brplatform::FakeKernelObjects::failingNames, false},
        {"access denied", &brplatform::FakeKernelObjects::deniedNames, false},
    };
    for (const auto& c : cases) {
        (objects.*c.list).insert(name);
        QString reason;
        EXPECT_TRUE(checkSingleInstance(objects, privileges, &reason)) << c.label;
        EXPECT_TRUE(reason.contains(QStringLiteral("not this user's own"))) << c.label << reason.toStdString();
        (objects.*c.list).clear();
    }
    QString reason;
    // With both sets empty again the same call succeeds, so the earlier refusals came from the
    // planted names.
    EXPECT_FALSE(checkSingleInstance(objects, privileges, &reason));
    EXPECT_TRUE(reason.isEmpty());
    releaseSingleInstance();
}
