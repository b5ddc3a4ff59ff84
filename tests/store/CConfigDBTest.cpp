#include "store/CConfigDB.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QFile>
#include <string>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Every test gets its own application folder and its own store.
class CConfigDBTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("BR_APPDIR", tmp.path().c_str(), 1); }
    void TearDown() override
    {
        closeConfigStore();
        ::unsetenv("BR_APPDIR");
    }

    std::string path(const char* name) const { return tmp.path() + "/" + name; }

    // Reads through a connection of the test's own.
    std::string rows(const char* db, const char* sql)
    {
        CppSQLite3DB c;
        c.open(path(db).c_str(), true);
        std::string out;
        for (CppSQLite3Query q = c.execQuery(sql); !q.eof(); q.nextRow()) {
            for (int i = 0; i < q.numFields(); ++i)
                out += std::string(i ? "|" : "") + q.getStringField(i, "NULL");
            out += "\n";
        }
        return out;
    }
    int count(const char* db, const char* sql)
    {
        CppSQLite3DB c;
        c.open(path(db).c_str(), true);
        return c.execScalar(sql);
    }
    void writeGarbage(const char* name)
    {
        QFile f(QString::fromStdString(path(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(4096, 'x'));
    }

    brtest::TempDir tmp;
};

// Polls until done() holds or timeoutMs has passed; returns done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The nine historic defaults, then every further type a document reader
// reads.
const char kDefaultRows[] =
    "1|.txt|1|0\n2|.doc|1|0\n3|.ppt|1|0\n4|.xls|1|0\n5|.docx|1|0\n6|.pptx|1|0\n7|.xlsx|1|0\n8|.eml|1|0\n9|.pdf|1|0\n"
    "10|.rtf|1|0\n11|.odt|1|0\n12|.ods|1|0\n13|.odp|1|0\n14|.odg|1|0\n15|.pps|1|0\n16|.ppsx|1|0\n"
    "17|.xlsb|1|0\n18|.fodt|1|0\n19|.fods|1|0\n20|.fodp|1|0\n21|.fodg|1|0\n22|.htm|1|0\n23|.html|1|0\n"
    "24|.pages|1|0\n25|.key|1|0\n26|.numbers|1|0\n";
constexpr int kDefaultCount = 26;

}  // namespace

TEST_F(CConfigDBTest, FirstRunCreatesBothFilesWithTheirSchemaAndDefaults)
{
    initConfigStore();
    ASSERT_NE(configStore(), nullptr);
    EXPECT_EQ(rows("config.db", "SELECT id, ext, stat, total FROM IndexStat ORDER BY id"), kDefaultRows);
    EXPECT_EQ(rows("config.db", "SELECT key, value FROM Setting"), "IndexPath|" + tmp.path() + "\n");
    EXPECT_EQ(rows("config.db", "SELECT sql FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence' ORDER BY name"),
              "CREATE TABLE `IndexStat` ( `id` INTEGER PRIMARY KEY AUTOINCREMENT, `ext` TEXT, `stat` INTEGER DEFAULT 1 , `total` INTEGER DEFAULT 0)\n"
              "CREATE TABLE `Setting` ( `key` TEXT, `value` TEXT )\n");
    EXPECT_EQ(rows("log.db", "SELECT sql FROM sqlite_master WHERE name = 'Logs'"),
              "CREATE TABLE `Logs` ( `id` INTEGER PRIMARY KEY AUTOINCREMENT, `type` INTEGER DEFAULT 1, `content` TEXT)\n");
    EXPECT_EQ(count("log.db", "SELECT COUNT(*) FROM Logs"), 0);
    for (const char* f : {"config.db", "log.db"}) {
        struct stat st;
        ASSERT_EQ(::lstat(path(f).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }

    QStringList exts{"kept"};
    indexStatExtensions(exts);
    ASSERT_EQ(exts.size(), 1 + kDefaultCount);
    EXPECT_EQ(exts[1], ".txt");
    EXPECT_EQ(exts[9], ".pdf");
    EXPECT_EQ(exts.last(), ".numbers");
    QString value;
    EXPECT_TRUE(settingValue("IndexPath", value));
    EXPECT_EQ(value.toStdString(), tmp.path());
    EXPECT_EQ(indexStatStat(".pdf"), 1);
    EXPECT_EQ(indexStatTotal(".pdf"), 0);
}

// An installation made before the further defaults keeps its own list: the
// user may have removed or reordered types on purpose.
TEST_F(CConfigDBTest, AnExistingConfigurationKeepsItsOwnTypes)
{
    {
        CppSQLite3DB c;
        c.open(path("config.db").c_str(), false);
        c.execDML("CREATE TABLE `IndexStat` ( `id` INTEGER PRIMARY KEY AUTOINCREMENT, `ext` TEXT, "
                  "`stat` INTEGER DEFAULT 1 , `total` INTEGER DEFAULT 0);");
        c.execDML("CREATE TABLE `Setting` ( `key` TEXT, `value` TEXT );");
        c.execDML("INSERT INTO IndexStat (ext, stat, total) VALUES ('.txt', 3, 4), ('.doc', 1, 0);");
        c.execDML("INSERT INTO Setting VALUES ('IndexPath', '/elsewhere');");
    }
    initConfigStore();
    EXPECT_EQ(rows("config.db", "SELECT id, ext, stat, total FROM IndexStat ORDER BY id"), "1|.txt|3|4\n2|.doc|1|0\n");
    EXPECT_EQ(rows("config.db", "SELECT key, value FROM Setting"), "IndexPath|/elsewhere\n");
}

TEST_F(CConfigDBTest, LogWrapsAfterMoreThan2000Rows)
{
    initConfigStore();
    closeConfigStore();
    {
        CppSQLite3DB c;
        c.open(path("log.db").c_str(), false);
        c.execDML("BEGIN");
        for (int i = 0; i < 1995; ++i)
            c.execDML("INSERT INTO Logs (content) VALUES ('old')");
        c.execDML("COMMIT");
    }
    initConfigStore();
    for (int i = 0; i < 5; ++i)
        addLog(QStringLiteral("Failed to open: /x%1.").arg(i));
    EXPECT_EQ(count("log.db", "SELECT COUNT(*) FROM Logs"), 2000);
    addLog("sixth");
    EXPECT_EQ(count("log.db", "SELECT COUNT(*) FROM Logs"), 0);
    addLog("it's the first again");
    QStringList logs{"stale"};
    EXPECT_EQ(readLogs(logs), 1);
    EXPECT_EQ(logs, QStringList{"it's the first again"});
}

TEST_F(CConfigDBTest, ExtensionsWithApostrophesDuplicatesAndMissingRows)
{
    initConfigStore();
    addIndexStatExtension(".it's");
    addIndexStatExtension(".it's");
    setIndexStatTotal(".it's", 7);
    setIndexStatStat(".it's", 3);
    EXPECT_EQ(rows("config.db", "SELECT ext, stat, total FROM IndexStat WHERE id > 26"), ".it's|3|7\n.it's|3|7\n");
    EXPECT_EQ(indexStatTotal(".it's"), 7);
    EXPECT_EQ(indexStatStat(".it's"), 3);
    QStringList exts;
    indexStatExtensions(exts);
    EXPECT_EQ(exts.count(".it's"), 2);

    setIndexStatTotal(".none", 5);  // no row: nothing changes
    EXPECT_EQ(indexStatTotal(".none"), 0);
    EXPECT_EQ(indexStatStat(".none"), 0);
    EXPECT_EQ(indexStatTotal(".PDF"), 0) << "case-sensitive";

    QString value = "unchanged";
    EXPECT_FALSE(settingValue("Nope", value));
    EXPECT_EQ(value, "unchanged");
    EXPECT_TRUE(addSetting("k'ey", "va'lue"));
    EXPECT_TRUE(settingValue("k'ey", value));
    EXPECT_EQ(value, "va'lue");
}

TEST_F(CConfigDBTest, EachDamagedFileIsRebuiltAloneAndPassingErrorsRebuildNothing)
{
    struct Row {
        const char* name;
        const char* damage;  // the file to damage
        bool remove;         // removed instead of overwritten
        bool configKept;
        bool logKept;
    } rowsTable[] = {
        {"log.db missing", "log.db", true, true, false},
        {"log.db not a database", "log.db", false, true, false},
        {"config.db not a database", "config.db", false, false, true},
        {"config.db missing", "config.db", true, false, true},
    };
    for (const Row& r : rowsTable) {
        initConfigStore();
        addIndexStatExtension(".mine");
        addLog("kept line");
        closeConfigStore();
        if (r.remove)
            ::unlink(path(r.damage).c_str());
        else
            writeGarbage(r.damage);

        initConfigStore();
        QStringList exts;
        indexStatExtensions(exts);
        EXPECT_EQ(exts.contains(".mine"), r.configKept) << r.name;
        EXPECT_EQ(exts.size(), kDefaultCount + (r.configKept ? 1 : 0)) << r.name;
        QStringList logs;
        EXPECT_EQ(readLogs(logs), r.logKept ? 1 : 0) << r.name;
        closeConfigStore();
        ::unlink(path("config.db").c_str());
        ::unlink(path("log.db").c_str());
    }

    // A log.db that is a database without its table gets the table; the
    // configuration stays.
    initConfigStore();
    addIndexStatExtension(".mine");
    closeConfigStore();
    {
        CppSQLite3DB c;
        c.open(path("log.db").c_str(), false);
        c.execDML("DROP TABLE Logs");
    }
    initConfigStore();
    QStringList exts;
    indexStatExtensions(exts);
    EXPECT_TRUE(exts.contains(".mine"));
    addLog("after");
    QStringList logs;
    EXPECT_EQ(readLogs(logs), 1);
}

namespace {

// What a reader of the store's files (the other program's open) meets
// there that is neither a whole file, nor the damaged one being replaced
// (not a database), nor no file; empty when nothing.
std::string whatIsWrongIn(const std::string& folder)
{
    const struct {
        const char* name;
        std::vector<const char*> checks;  // each must give 1
    } files[] = {
        {"config.db",
         {"SELECT COUNT() > 0 FROM IndexStat", "SELECT COUNT() FROM Setting WHERE key = 'IndexPath'"}},
        {"log.db", {"SELECT COUNT() = 0 FROM Logs"}},
    };
    for (const auto& f : files) {
        const std::string file = folder + "/" + f.name;
        struct stat st;
        if (::lstat(file.c_str(), &st) != 0)
            continue;
        try {
            CppSQLite3DB c;
            c.open(file.c_str(), true);
            for (const char* sql : f.checks)
                if (c.execScalar(sql) != 1)
                    return std::string(f.name) + ": " + sql + " is not 1";
        } catch (const CppSQLite3Exception& e) {
            const int code = e.errorCode() & 0xff;
            if (code == SQLITE_NOTADB || (code == SQLITE_CANTOPEN && ::lstat(file.c_str(), &st) != 0))
                continue;
            return std::string(f.name) + ": " + e.errorMessage();
        }
    }
    return std::string();
}

}  // namespace

// The window and the service each make a file of the store that is
// missing or damaged when they start: a reader in another process, reading
// the files over and over, meets the old file or the whole new one, never
// one without its tables or rows (which it would build again itself). What
// a maker killed half-way left beside the file is removed by the next.
TEST_F(CConfigDBTest, AReaderNeverMeetsAStoreFileHalfMade)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        ::close(fds[0]);
        for (;;) {
            const std::string line = whatIsWrongIn(tmp.path()) + "\n";
            if (::write(fds[1], line.data(), line.size()) != ssize_t(line.size()))
                ::_exit(0);
        }
    }
    ::close(fds[1]);
    auto nextLine = [&] {
        std::string line;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    };
    std::vector<std::string> met;
    CConfigDB store(QString::fromStdString(path("config.db")), QString::fromStdString(path("log.db")),
                    QString::fromStdString(tmp.path()));
    for (int round = 0; round < 12; ++round) {
        for (const char* f : {"config.db", "log.db"}) {
            // Damaged in one step too: the reader must not meet the
            // test's own file half written.
            if (round % 2) {
                writeGarbage("garbage");
                ASSERT_EQ(::rename(path("garbage").c_str(), path(f).c_str()), 0);
            } else {
                ::unlink(path(f).c_str());
            }
        }
        EXPECT_TRUE(store.createConfig()) << round;
        EXPECT_TRUE(store.createLog()) << round;
        // The second line was begun after the files were made.
        for (int i = 0; i < 2; ++i) {
            const std::string line = nextLine();
            if (!line.empty() && met.size() < 10)
                met.push_back(line);
        }
    }
    ::kill(reader, SIGKILL);
    ::waitpid(reader, nullptr, 0);
    ::close(fds[0]);
    std::string all;
    for (const std::string& m : met)
        all += m + "\n";
    EXPECT_TRUE(met.empty()) << all;

    // A maker killed half-way (its process is gone) left its file and the
    // journal of its open transaction.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string left = path("config.db") + "-new-" + std::to_string(gone);
    writeGarbage(("config.db-new-" + std::to_string(gone)).c_str());
    writeGarbage(("config.db-new-" + std::to_string(gone) + "-journal").c_str());
    ASSERT_TRUE(QFile::exists(QString::fromStdString(left)));
    writeGarbage("config.db");
    EXPECT_TRUE(store.createConfig());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(left)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(left + "-journal")));
    EXPECT_EQ(whatIsWrongIn(tmp.path()), "");
    struct stat st;
    ASSERT_EQ(::lstat(path("config.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CConfigDBTest, ConcurrentWritersFromThreadsAndASecondProcessLoseNothing)
{
    initConfigStore();
    closeConfigStore();  // the child must not inherit open connections

    const pid_t child = ::fork();
    if (child == 0) {
        initConfigStore();
        for (int i = 0; i < 50; ++i)
            addIndexStatExtension(QStringLiteral(".c%1").arg(i));
        ::_exit(0);
    }

    initConfigStore();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // Every commit reaches the disk, so the counts stay small.
            for (int i = 0; i < 40; ++i) {
                addLog(QStringLiteral("Failed to open: /t%1/%2.").arg(t).arg(i));
                if (i % 10 == 0)
                    setIndexStatTotal(".txt", t * 1000 + i);
            }
        });
    for (std::thread& th : threads)
        th.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The writes that met the other process's lock come after it, retried
    // until they are in: the deadline is far above any honest wait.
    ASSERT_TRUE(flushConfigWrites(120000));

    EXPECT_EQ(count("log.db", "SELECT COUNT(*) FROM Logs"), 320);
    EXPECT_EQ(count("config.db", "SELECT COUNT(*) FROM IndexStat WHERE ext LIKE '.c%'"), 50);
    EXPECT_EQ(count("config.db", "SELECT COUNT(DISTINCT ext) FROM IndexStat"), kDefaultCount + 50);
    reloadConfig();
    EXPECT_EQ(indexStatTotal(".txt") % 1000 % 10, 0);
}

namespace {

// A child process that holds a read lock on every given file until killed:
// what another program (or another user, where it may open the files) can
// do at any time. Returns its pid once the locks are taken.
pid_t holdReadLocks(const std::vector<std::string>& files)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        char ok = 'y';
        for (const std::string& f : files) {
            struct flock fl = {};
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            const int fd = ::open(f.c_str(), O_RDONLY);
            if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0)
                ok = 'n';
        }
        (void)!::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    char ok = 0;
    const bool locked = pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
    ::close(ready[1]);
    if (pid > 0 && !locked) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

}  // namespace

// A reader's lock refuses every writer: the store's writes return at once
// all the same, keep their order, and reach the files once the lock is gone.
TEST_F(CConfigDBTest, AnotherProcessesLockNeverHoldsUpAWriteAndLosesNothing)
{
    initConfigStore();
    addLog("before the lock");
    const pid_t holder = holdReadLocks({path("config.db"), path("log.db")});
    ASSERT_GT(holder, 0);

    std::atomic<bool> returned{false};
    std::thread writer([&] {
        for (int i = 0; i < 3; ++i)
            addLog(QStringLiteral("Failed to open: /locked/%1.").arg(i));
        setIndexStatTotal(".txt", 42);
        setIndexStatStat(".txt", 3);
        returned = true;
    });
    // Five writes that each made SQLite's 60 s wait took five minutes; an
    // honest run takes far less than one on any machine.
    const bool inTime = waitUntil([&] { return returned.load(); }, 60000);
    EXPECT_TRUE(inTime) << "a write waited on the other process's lock";
    // Readers in this process are not held up either.
    QStringList logs;
    EXPECT_EQ(readLogs(logs), 1);
    EXPECT_FALSE(flushConfigWrites(100));

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    writer.join();
    ASSERT_TRUE(flushConfigWrites(20000));
    EXPECT_EQ(rows("log.db", "SELECT content FROM Logs ORDER BY id"),
              "before the lock\nFailed to open: /locked/0.\nFailed to open: /locked/1.\n"
              "Failed to open: /locked/2.\n");
    EXPECT_EQ(rows("config.db", "SELECT stat, total FROM IndexStat WHERE ext = '.txt'"), "3|42\n");
    EXPECT_EQ(indexStatStat(".txt"), 3);
    EXPECT_EQ(indexStatTotal(".txt"), 42);
}

// What the store could not write before its stop, its files held by another
// process, is written at the next start before anything newer, once; a kept
// file that cannot be trusted is removed and costs nothing else.
TEST_F(CConfigDBTest, WritesLeftAtTheStopAreWrittenFirstAtTheNextStart)
{
    initConfigStore();
    resumeConfigWrites();
    addLog("before the lock");
    const pid_t holder = holdReadLocks({path("config.db"), path("log.db")});
    ASSERT_GT(holder, 0);
    addLog("held 1");
    setIndexStatTotal(".txt", 42);
    addLog("held 2");
    setIndexStatStat(".txt", 3);
    EXPECT_EQ(finishConfigWrites(100), 4);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path("kept-writes"))));
    closeConfigStore();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    initConfigStore();
    resumeConfigWrites();
    addLog("after the start");
    ASSERT_TRUE(flushConfigWrites(120000));
    EXPECT_EQ(rows("log.db", "SELECT content FROM Logs ORDER BY id"),
              "before the lock\nheld 1\nheld 2\nafter the start\n");
    EXPECT_EQ(rows("config.db", "SELECT stat, total FROM IndexStat WHERE ext = '.txt'"), "3|42\n");
    EXPECT_EQ(indexStatTotal(".txt"), 42);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("kept-writes"))));
    EXPECT_EQ(finishConfigWrites(100), 0);
    closeConfigStore();

    writeGarbage("kept-writes");
    initConfigStore();
    resumeConfigWrites();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("kept-writes"))));
    addLog("after the garbage");
    ASSERT_TRUE(flushConfigWrites(120000));
    EXPECT_EQ(count("log.db", "SELECT COUNT(*) FROM Logs"), 5);
}

// Another program of the user inside a write transaction (a sqlite3 shell
// after BEGIN EXCLUSIVE) keeps every reader out: the list read that must
// not wait says so instead of waiting, and reads once it is over.
TEST_F(CConfigDBTest, TheListReadThatMustNotWaitTellsABusyFileFromARead)
{
    initConfigStore();
    CppSQLite3DB other;
    other.open(path("config.db").c_str(), false);
    other.execDML("BEGIN EXCLUSIVE;");
    QStringList exts{"stale"};
    EXPECT_EQ(indexStatExtensionsNow(exts), StoreRead::Busy);
    EXPECT_TRUE(exts.isEmpty());
    other.execDML("ROLLBACK;");
    EXPECT_EQ(indexStatExtensionsNow(exts), StoreRead::Read);
    ASSERT_FALSE(exts.isEmpty());
    EXPECT_EQ(exts.first(), ".txt");
}

// A file name may hold any byte but "/" and NUL; whoever prints the log must
// not run its control characters.
TEST_F(CConfigDBTest, ControlCharactersOfALoggedPathAreEscaped)
{
    initConfigStore();
    struct {
        QString text;
        QString stored;
    } const cases[] = {
        {QStringLiteral("Failed to open: /a\x1b[31mred."), QStringLiteral("Failed to open: /a\\x1B[31mred.")},
        {QStringLiteral("tab\there, line\nbreak, bell\a"), QStringLiteral("tab\\x09here, line\\x0Abreak, bell\\x07")},
        {QString::fromUtf8("del\x7f c1 \xc2\x9b end"), QStringLiteral("del\\x7F c1 \\x9B end")},
        {QString::fromUtf8("plain /ünï/路径 \\ kept"), QString::fromUtf8("plain /ünï/路径 \\ kept")},
    };
    for (const auto& c : cases)
        addLog(c.text);
    QStringList logs;
    ASSERT_EQ(readLogs(logs), int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(logs[int(i)], cases[i].stored) << i;
}
