#include "service/CDBCtrler.h"

#include "store/IcuTokenizer.h"
#include "store/TokenizerVersion.h"
#include "support/Limits.h"
#include "tests/service/IndexTestSupport.h"
#include "tests/support/ChurnText.h"
#include "tests/support/DamagedPages.h"
#include "tests/support/TempDir.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <random>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using brtest::docOf;
using brtest::IndexReader;
using brtest::row;

class DBCtrlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        brtest::ensureIndexApp();
        dir = QString::fromStdString(tmp.path());
        dbPath = dir + "/T.db";
    }

    std::unique_ptr<CDBCtrler> openCtrler()
    {
        auto c = std::make_unique<CDBCtrler>();
        times.clear();
        EXPECT_TRUE(c->open(dbPath, times));
        return c;
    }

    brtest::TempDir tmp;
    QString dir, dbPath;
    FileStamps times;
};

TEST_F(DBCtrlerTest, ANewDatabaseIsKeyedAndHoldsTheTables)
{
    auto c = openCtrler();
    EXPECT_TRUE(c->isOpened());
    QFile f(dbPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_NE(f.read(16), QByteArray("SQLite format 3\0", 16));
    IndexReader r(dbPath);
    EXPECT_EQ(r.count("SELECT count(*) FROM sqlite_master WHERE name IN ('file_list','idx_crc','indexer')"), 3);
    EXPECT_GE(c->commitInterval(), 5);
    EXPECT_LE(c->commitInterval(), 14);
}

TEST_F(DBCtrlerTest, WritesAreUpsertsByKey)
{
    auto c = openCtrler();
    // A change of a key without rows (its first extraction failed) inserts.
    ASSERT_TRUE(c->update(docOf(dir + "/a.txt", "alpha beta", 100)));
    // A new file whose key has rows (met again after a folder rename) updates.
    ASSERT_TRUE(c->insert(docOf(dir + "/a.txt", "gamma delta", 200)));
    ASSERT_TRUE(c->insert(docOf(dir + "/b.txt", "gamma", 300)));
    c->OnCommit();
    IndexReader r(dbPath);
    EXPECT_EQ(r.files(), QStringList({row(dir + "/a.txt"), row(dir + "/b.txt")}));
    EXPECT_EQ(r.count("SELECT count(*) FROM indexer"), 2);
    EXPECT_TRUE(r.match("alpha").isEmpty());
    EXPECT_EQ(r.match("gamma").size(), 2);
    EXPECT_EQ(r.count("SELECT last_index_time FROM file_list ORDER BY path LIMIT 1"), 200);

    // Reopened: the times come back by key.
    c.reset();
    c = openCtrler();
    EXPECT_EQ(times.value(brtest::keyOf(dir + "/a.txt")).time, 200);
    EXPECT_EQ(times.size(), 2);
}

// A text past the commit bound alone (a bomb's beginning) is converted to
// UTF-8 piece by piece: what is stored is the text given, a pair of UTF-16
// units across two pieces included, and it is committed at once, so the
// batch lets it go.
TEST_F(DBCtrlerTest, ALongTextIsStoredAsGivenAndCommittedAtOnce)
{
    const QString pair = QString::fromUcs4(U"\U0001D11E");
    QString text = QString(65535, QLatin1Char('a')) + pair + " ";
    const QString words = QStringLiteral("caf\u00E9 \u20AC10 ") + pair + " marmot ";
    while (text.size() < CDBCtrler::kCommitText + 1000)
        text += words;
    auto c = openCtrler();
    ASSERT_TRUE(c->insert(docOf(dir + "/long.txt", text)));
    IndexReader r(dbPath);
    EXPECT_TRUE(r.bytes("SELECT content FROM indexer") == text.toUtf8());
    EXPECT_EQ(r.match("marmot"), QList<qint64>{brtest::keyOf(dir + "/long.txt")});
}

TEST_F(DBCtrlerTest, AWriteThatFailsHalfWayLeavesNoRowOfItsFile)
{
    openCtrler().reset();
    {
        // The file_list row of one path cannot be written; its indexer row
        // is written first.
        CppSQLite3DB db;
        db.openWithKey(dbPath.toUtf8().constData(), false, brstore::databaseKey()->c_str());
        db.execDML("PRAGMA journal_mode=MEMORY;");
        db.execDML("CREATE TRIGGER refuse BEFORE INSERT ON file_list WHEN NEW.path LIKE '%/refused.txt' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        db.close();
    }
    auto c = openCtrler();
    ASSERT_TRUE(c->insert(docOf(dir + "/refused.txt", "orphan words", 100)));
    ASSERT_TRUE(c->insert(docOf(dir + "/kept.txt", "kept words", 100)));
    ASSERT_TRUE(c->insert(docOf(dir + "/refused.txt", "orphan words", 200)));
    c->OnCommit();
    IndexReader r(dbPath);
    EXPECT_EQ(r.files(), QStringList({row(dir + "/kept.txt")}));
    EXPECT_EQ(r.count("SELECT count(*) FROM indexer"), 1);
    EXPECT_TRUE(r.match("orphan").isEmpty());
    EXPECT_EQ(r.match("kept"), QList<qint64>({brtest::keyOf(dir + "/kept.txt")}));
}

// A batch of writes is one transaction without a savepoint per file: the
// full-text table flushes its pending terms at the commit, not once per
// file, so a batch leaves a handful of segments rather than one per file.
TEST_F(DBCtrlerTest, ABatchOfWritesLeavesFewFullTextSegments)
{
    auto c = openCtrler();
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(c->insert(docOf(QString("%1/f%2.txt").arg(dir).arg(i), QString("words of file%1").arg(i))));
    c->OnCommit();
    IndexReader r(dbPath);
    EXPECT_EQ(r.count("SELECT count(*) FROM file_list"), 200);
    EXPECT_LE(r.count("SELECT count(*) FROM indexer_segdir"), 4);
    EXPECT_EQ(r.match("file137"), QList<qint64>({brtest::keyOf(dir + "/f137.txt")}));
}

// Every commit adds segments to the lowest level of the full-text index;
// left alone, a level collects 16 and is then merged whole inside a write
// transaction, however large it has grown. The merges after each commit
// keep every level (below the top one, which this test does not reach)
// under the count at which they merge it (12), before 16, also for batches
// too small for SQLite's own automatic merging to start, and lose no row.
TEST_F(DBCtrlerTest, MergesAfterEachCommitKeepEveryLevelBelowItsMergeCount)
{
    auto c = openCtrler();
    IndexReader r(dbPath);
    int worst = 0;
    for (int batch = 0; batch < 120; ++batch) {
        for (int i = 0; i < 2; ++i) {
            const int n = 2 * batch + i;
            ASSERT_TRUE(c->insert(docOf(QString("%1/f%2.txt").arg(dir).arg(n), QString("words of file%1").arg(n))));
        }
        c->OnCommit();
        worst = std::max(worst, r.count("SELECT max(n) FROM (SELECT count(*) AS n FROM indexer_segdir GROUP BY level)"));
    }
    EXPECT_LT(worst, brisel::limits::kIndexMergeMinSegments);
    EXPECT_GE(r.count("SELECT max(level) FROM indexer_segdir"), 1);
    EXPECT_EQ(r.count("SELECT count(*) FROM indexer"), 240);
    for (int n : {0, 117, 239})
        EXPECT_EQ(r.match(QString("file%1").arg(n)), QList<qint64>({brtest::keyOf(QString("%1/f%2.txt").arg(dir).arg(n))}));
}

// The commits the writer makes itself (a removal's, here) do not merge:
// the writer goes on at once, and the next OnCommit, on the thread of the
// commit timer, merges what they left, even with nothing new to commit.
TEST_F(DBCtrlerTest, TheWritersOwnCommitsLeaveTheMergesToOnCommit)
{
    auto c = openCtrler();
    IndexReader r(dbPath);
    const int files = brisel::limits::kIndexMergeMinSegments;
    for (int n = 0; n < files; ++n) {
        ASSERT_TRUE(c->insert(docOf(QString("%1/f%2.txt").arg(dir).arg(n), QString("words of file%1").arg(n))));
        ASSERT_TRUE(c->remove(brtest::keyOf(QString("%1/gone%2.txt").arg(dir).arg(n))));
    }
    EXPECT_EQ(r.count("SELECT count(*) FROM file_list"), files);
    EXPECT_GE(r.count("SELECT count(*) FROM indexer_segdir WHERE level = 0"), files);
    c->OnCommit();
    EXPECT_LT(r.count("SELECT max(n) FROM (SELECT count(*) AS n FROM indexer_segdir GROUP BY level)"), files);
    for (int n : {0, files - 1})
        EXPECT_EQ(r.match(QString("file%1").arg(n)), QList<qint64>({brtest::keyOf(QString("%1/f%2.txt").arg(dir).arg(n))}));
}

QString damageAfterCrash(const QString& path);

// Every merge left, as the service's idle time runs them.
void mergeUntilDone(CDBCtrler& c)
{
    c.OnCommit();
    while (c.mergeWorkLeft())
        c.mergeWhenIdle();
}

// The pages of the file once its log is copied back.
int64_t indexBytes(const QString& path)
{
    IndexReader r(path);
    return int64_t(r.count("PRAGMA page_count")) * r.count("PRAGMA page_size");
}

// Files written anew leave their old terms in the older segments; after
// every file was written five times more, the index, once its merges are
// done, is no larger than 1.3 times a fresh index of the same texts, finds
// every last text and nothing of the older ones.
TEST_F(DBCtrlerTest, FilesWrittenAnewFiveTimesLeaveTheIndexNoLargerThanAFreshOne)
{
    const int files = 300;
    const int rounds = 6;
    auto fileOf = [&](int f) { return QString("%1/d/f%2.txt").arg(dir).arg(f); };
    auto churned = openCtrler();
    for (int round = 0; round < rounds; ++round) {
        for (int f = 0; f < files; ++f) {
            ASSERT_TRUE(churned->update(docOf(fileOf(f), brtest::churnText(f, round), 1000 + round)));
            if (f % 50 == 49)
                churned->OnCommit();
        }
    }
    mergeUntilDone(*churned);

    const QString freshPath = dir + "/F.db";
    CDBCtrler fresh;
    FileStamps none;
    ASSERT_TRUE(fresh.open(freshPath, none));
    for (int f = 0; f < files; ++f) {
        ASSERT_TRUE(fresh.insert(docOf(fileOf(f), brtest::churnText(f, rounds - 1), 1000)));
        if (f % 50 == 49)
            fresh.OnCommit();
    }
    mergeUntilDone(fresh);

    EXPECT_LE(indexBytes(dbPath), indexBytes(freshPath) * 13 / 10)
        << indexBytes(dbPath) << " bytes, fresh " << indexBytes(freshPath);
    IndexReader r(dbPath);
    EXPECT_EQ(r.count("SELECT count(*) FROM indexer"), files);
    EXPECT_EQ(r.match(QString("r%1f17").arg(rounds - 1)), QList<qint64>({brtest::keyOf(fileOf(17))}));
    EXPECT_TRUE(r.match(QString("r%1f17").arg(rounds - 2)).isEmpty());
    // Every word of the last texts finds the files the fresh index finds.
    IndexReader f(freshPath);
    for (int w : {0, 1, 5, 40, 300, 1500})
        EXPECT_EQ(r.match(QString("w%1").arg(w)), f.match(QString("w%1").arg(w))) << w;
    churned.reset();
    EXPECT_EQ(damageAfterCrash(dbPath).toStdString(), "");
}

// While the file may not grow (a full disk), a commit fails and keeps its
// batch: nothing of it counts as inserted, further writes are refused once
// the batch is far past its bound (they come back through the queue), and
// once there is room again the next commit writes the whole batch.
TEST_F(DBCtrlerTest, ACommitThatFailsForLackOfSpaceIsRetriedWithItsWholeBatch)
{
    auto c = openCtrler();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(c->insert(docOf(QString("%1/old%2.txt").arg(dir).arg(i), "committed before")));
    c->OnCommit();
    ASSERT_EQ(c->committedInserts(), 10);

    brtest::DiskFull full(dbPath);
    ASSERT_TRUE(full.ok());
    const QString text = QString("spacious words ").repeated(200);
    // With the journal on disk a write may fail already: it is refused, as
    // busy, and comes back through the queue; what was accepted is kept.
    std::vector<int> refusedWhileFull;
    for (int i = 0; i < 50; ++i)
        if (!c->insert(docOf(QString("%1/new%2.txt").arg(dir).arg(i), text + QString::number(i))))
            refusedWhileFull.push_back(i);
    c->OnCommit();
    const bool failed = c->commitFailing();
    const int countedWhileFull = c->committedInserts();
    // Far past the bound, a write is refused rather than held.
    bool refused = false;
    for (int i = 0; i < CDBCtrler::kCommitBatch * (CDBCtrler::kHardFactor + 1) && !refused; ++i)
        refused = !c->insert(docOf(QString("%1/more%2.txt").arg(dir).arg(i), "more words"));
    full.lift();

    EXPECT_LT(refusedWhileFull.size(), 50u);
    EXPECT_TRUE(failed);
    EXPECT_EQ(countedWhileFull, 10);
    EXPECT_TRUE(refused);
    IndexReader committed(dbPath);
    EXPECT_EQ(committed.count("SELECT count(*) FROM file_list"), 10);

    // Tried again only after the pause (a second after the first failure;
    // a slow machine may have failed again past it, doubling it).
    QThread::msleep(quint64(c->retryPause().count()) + 100);
    for (int i : refusedWhileFull)
        ASSERT_TRUE(c->insert(docOf(QString("%1/new%2.txt").arg(dir).arg(i), text + QString::number(i))));
    c->OnCommit();
    EXPECT_FALSE(c->commitFailing());
    IndexReader r(dbPath);
    const int rows = r.count("SELECT count(*) FROM file_list");
    EXPECT_EQ(c->committedInserts(), rows);
    EXPECT_EQ(r.count("SELECT count(*) FROM indexer"), rows);
    EXPECT_EQ(r.count("SELECT count(*) FROM file_list WHERE path LIKE '%/new%'"), 50);
    EXPECT_EQ(r.match("spacious").size(), 50);
}

// A disk that stays full is not written to again every second: each try
// that fails again doubles the pause before the next (up to a minute), and
// requests in the meantime (timer ticks, writes) try nothing. Room again,
// the next try after the pause commits.
TEST_F(DBCtrlerTest, RetriesOfAFullDiskBackOff)
{
    using std::chrono::milliseconds;
    auto c = openCtrler();
    brtest::DiskFull full(dbPath);
    ASSERT_TRUE(full.ok());
    const QString text = QString("spacious words ").repeated(2000);
    for (int i = 0; i < 20; ++i)
        c->insert(docOf(QString("%1/new%2.txt").arg(dir).arg(i), text + QString::number(i)));
    c->OnCommit();
    QElapsedTimer sinceFailure;
    sinceFailure.start();
    ASSERT_TRUE(c->commitFailing());
    EXPECT_EQ(c->retryPause(), milliseconds(1000));
    // Within the pause nothing is tried, so nothing fails again (looked at
    // only while the pause lasts: a stalled machine may pass it).
    c->OnCommit();
    c->insert(docOf(dir + "/during.txt", "during the pause"));
    if (sinceFailure.elapsed() < 900) {
        EXPECT_EQ(c->retryPause(), milliseconds(1000));
    }
    // Past the pause (a stalled machine may have tried once more above, so
    // the pause is read, not assumed), the next request tries, fails again
    // and doubles it.
    const milliseconds pause = c->retryPause();
    QThread::msleep(static_cast<unsigned long>(pause.count()) + 100);
    c->OnCommit();
    sinceFailure.restart();
    EXPECT_EQ(c->retryPause(), 2 * pause);
    c->OnCommit();
    if (sinceFailure.elapsed() < 2 * pause.count() - 100) {
        EXPECT_EQ(c->retryPause(), 2 * pause);
    }

    full.lift();
    QThread::msleep(static_cast<unsigned long>(c->retryPause().count()) + 100);
    c->OnCommit();
    EXPECT_FALSE(c->commitFailing());
    IndexReader r(dbPath);
    EXPECT_EQ(r.match("spacious").size(), 20);
}

// The end of an enumeration pass: every key the pass did not report loses
// its rows, in one commit; the others keep theirs.
TEST_F(DBCtrlerTest, RemovingTheMissingKeysKeepsTheFoundOnes)
{
    auto c = openCtrler();
    for (const char* name : {"/a.txt", "/b.txt", "/c.txt"})
        c->insert(docOf(dir + name, QString("text of %1").arg(name + 1)));
    c->OnCommit();
    const qint64 kept = brtest::keyOf(dir + "/b.txt");
    std::vector<qint64> removed;
    EXPECT_TRUE(c->removeMissing([&](qint64 key, const QString&) { return key == kept; }, &removed));
    EXPECT_EQ(c->pendingWrites(), 0);
    std::vector<qint64> expected = {brtest::keyOf(dir + "/a.txt"), brtest::keyOf(dir + "/c.txt")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    IndexReader r(dbPath);
    EXPECT_EQ(r.files(), QStringList({row(dir + "/b.txt")}));
    EXPECT_EQ(r.count("SELECT count(*) FROM indexer"), 1);
}

TEST_F(DBCtrlerTest, TimesAreStoredAsTheirLow32Bits)
{
    auto c = openCtrler();
    const qint64 late = (qint64(1) << 31) + 5;
    c->insert(docOf(dir + "/late.txt", "late text", late));
    c->OnCommit();
    c.reset();
    c = openCtrler();
    EXPECT_EQ(times.value(brtest::keyOf(dir + "/late.txt")).time, qint64(int32_t(uint32_t(late))));
}

TEST_F(DBCtrlerTest, CommitAfter300WritesSeenOnlyOnceCommitted)
{
    auto c = openCtrler();
    QSignalSpy spy(c.get(), &CDBCtrler::msgCommit);
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(c->insert(docOf(QString("%1/f%2.txt").arg(dir).arg(i), "some words here")));
    EXPECT_EQ(c->pendingWrites(), 300);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(brtest::countFromAnotherProcess(dbPath, "SELECT count(*) FROM file_list"), "0");
    ASSERT_TRUE(c->insert(docOf(dir + "/f300.txt", "some words here")));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(c->pendingWrites(), 300);
    EXPECT_EQ(brtest::countFromAnotherProcess(dbPath, "SELECT count(*) FROM file_list"), "0");
    // The queued request commits.
    ASSERT_TRUE(brtest::waitUntil([&] { return c->pendingWrites() == 0; }));
    EXPECT_EQ(brtest::countFromAnotherProcess(dbPath, "SELECT count(*) FROM file_list"), "301");
    EXPECT_EQ(brtest::countFromAnotherProcess(dbPath, "SELECT count(*) FROM indexer"), "301");
}

TEST_F(DBCtrlerTest, TheTimerCommits)
{
    auto c = openCtrler();
    QTimer* timer = c->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), c->commitInterval() * 1000);
    c->insert(docOf(dir + "/a.txt", "alpha"));
    IndexReader r(dbPath);
    EXPECT_EQ(r.count("SELECT count(*) FROM file_list"), 0);
    timer->setInterval(20);  // the drawn 5-14 s would only slow the test
    ASSERT_TRUE(brtest::waitUntil([&] { return c->pendingWrites() == 0; }));
    EXPECT_EQ(r.count("SELECT count(*) FROM file_list"), 1);
}

TEST_F(DBCtrlerTest, ABusyWriteReturnsFalseAndWritesNothing)
{
    auto c = openCtrler();
    {
        std::lock_guard<std::mutex> held(c->writeMutex());
        EXPECT_FALSE(c->insert(docOf(dir + "/a.txt", "alpha")));
        EXPECT_FALSE(c->update(docOf(dir + "/a.txt", "alpha")));
        c->OnCommit();  // skipped, not waited for
    }
    EXPECT_EQ(c->pendingWrites(), 0);
    c->OnCommit();
    IndexReader r(dbPath);
    EXPECT_EQ(r.count("SELECT count(*) FROM file_list"), 0);
    EXPECT_EQ(r.count("SELECT count(*) FROM indexer"), 0);
}

TEST_F(DBCtrlerTest, RemovalDeletesBothRowsOfTheKeyOnly)
{
    auto c = openCtrler();
    const QString quoted = dir + "/it's a_%.txt";
    c->insert(docOf(quoted, "quoted name"));
    c->insert(docOf(dir + "/its a__.txt", "other name"));
    EXPECT_TRUE(c->remove(brtest::keyOf(quoted)));
    EXPECT_EQ(c->pendingWrites(), 0);  // a removal commits
    IndexReader r(dbPath);
    EXPECT_EQ(r.files(), QStringList({row(dir + "/its a__.txt")}));
    EXPECT_EQ(r.count("SELECT count(*) FROM indexer"), 1);
    EXPECT_EQ(r.match("quoted").size(), 0);
}

struct RenameCase {
    const char* name;
    QStringList stored;   // paths below the folder, indexed before
    const char* from;
    const char* to;
    QStringList folders;  // made on disk before the rename (relative)
    QStringList expected; // paths afterwards
};

class DBCtrlerRename : public DBCtrlerTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(DBCtrlerRename, RekeysExactlyTheMovedPaths)
{
    const RenameCase& rc = GetParam();
    auto c = openCtrler();
    for (const QString& p : rc.stored)
        c->insert(docOf(dir + p, "text of " + QFileInfo(p).completeBaseName()));
    for (const QString& f : rc.folders)
        QDir().mkpath(dir + f);
    QSet<qint64> moved;
    EXPECT_TRUE(c->rename(dir + rc.from, dir + rc.to,
                          rc.folders.isEmpty() ? PathKind::kFile : PathKind::kFolder, &moved));
    EXPECT_EQ(c->pendingWrites(), 0);
    IndexReader r(dbPath);
    QStringList expected;
    for (const QString& p : rc.expected)
        expected << row(dir + p);
    std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
        return a.section('|', 1) < b.section('|', 1);
    });
    EXPECT_EQ(r.files(), expected);
    // Every file_list key has its indexer row under the same key.
    EXPECT_EQ(r.count("SELECT count(*) FROM file_list f WHERE NOT EXISTS "
                      "(SELECT 1 FROM indexer i WHERE i.crc = f.crc)"),
              0);
    EXPECT_EQ(r.count("SELECT count(*) FROM indexer"), rc.expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DBCtrlerRename,
    ::testing::Values(
        RenameCase{"FolderPrefixOnly",
                   {"/Data/a.txt", "/Data/sub/c.txt", "/Database/b.txt"},
                   "/Data", "/Info", {"/Info"},
                   {"/Info/a.txt", "/Info/sub/c.txt", "/Database/b.txt"}},
        RenameCase{"InnerFolderOfTheSameNameKept",
                   {"/data/old/data/x.txt"}, "/data", "/moved", {"/moved"},
                   {"/moved/old/data/x.txt"}},
        RenameCase{"FileLeavesItsBackupAlone",
                   {"/a.txt", "/a.txt.bak"}, "/a.txt", "/b.txt", {},
                   {"/b.txt", "/a.txt.bak"}},
        RenameCase{"CaseSensitive",
                   {"/x/Notes.txt", "/x/notes.txt", "/X/a.txt"}, "/x/Notes.txt", "/x/Paper.txt", {},
                   {"/x/Paper.txt", "/x/notes.txt", "/X/a.txt"}},
        RenameCase{"FolderMatchesOnlyItsExactCase",
                   {"/Docs/a.txt", "/docs/b.txt"}, "/Docs", "/Papers", {"/Papers"},
                   {"/Papers/a.txt", "/docs/b.txt"}},
        RenameCase{"OverAnExistingFile",
                   {"/a.txt", "/b.txt"}, "/a.txt", "/b.txt", {},
                   {"/b.txt"}},
        RenameCase{"WildcardsAndQuotesAreLiteral",
                   {"/it's_%/a.txt", "/its__x/b.txt"}, "/it's_%", "/q'd", {"/q'd"},
                   {"/q'd/a.txt", "/its__x/b.txt"}}),
    [](const ::testing::TestParamInfo<RenameCase>& info) { return info.param.name; });

TEST_F(DBCtrlerTest, RenameOverAFileKeepsTheMovedText)
{
    auto c = openCtrler();
    c->insert(docOf(dir + "/a.txt", "moved words"));
    c->insert(docOf(dir + "/b.txt", "replaced words"));
    c->rename(dir + "/a.txt", dir + "/b.txt", PathKind::kFile);
    IndexReader r(dbPath);
    EXPECT_EQ(r.match("moved"), QList<qint64>({brtest::keyOf(dir + "/b.txt")}));
    EXPECT_TRUE(r.match("replaced").isEmpty());
}

struct DamageCase {
    const char* name;
    std::function<void(const QString& path)> make;
    bool rebuilt;  // replaced by an empty index database
    const char* says = nullptr;  // in the open's lines (a key is not damage)
};

const char kAnotherKey[] = "the index of drive T was sealed with another key: rebuilding it";
const char kUnusable[] = "is not a usable index database: rebuilding it";

QStringList& openLines()
{
    static QStringList lines;
    return lines;
}

void keepOpenLine(QtMsgType, const QMessageLogContext&, const QString& message) { openLines() << message; }

class DBCtrlerOpen : public DBCtrlerTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DBCtrlerOpen, RebuildsOnlyWhatIsNoIndexDatabase)
{
    const DamageCase& dc = GetParam();
    dc.make(dbPath);
    const QByteArray before = [&] {
        QFile f(dbPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    CDBCtrler c;
    FileStamps t;
    openLines().clear();
    const QtMessageHandler old = qInstallMessageHandler(keepOpenLine);
    const bool ok = c.open(dbPath, t);
    qInstallMessageHandler(old);
    EXPECT_EQ(ok, dc.rebuilt);
    EXPECT_TRUE(t.isEmpty());
    if (dc.says) {
        const QString lines = openLines().join('\n');
        EXPECT_TRUE(lines.contains(QLatin1String(dc.says))) << lines.toStdString();
        const char* other = std::strcmp(dc.says, kAnotherKey) == 0 ? kUnusable : kAnotherKey;
        EXPECT_FALSE(lines.contains(QLatin1String(other))) << lines.toStdString();
    }
    if (dc.rebuilt) {
        IndexReader r(dbPath);
        EXPECT_EQ(r.count("SELECT count(*) FROM file_list"), 0);
    } else {
        QFile f(dbPath);
        EXPECT_TRUE(!f.open(QIODevice::ReadOnly) || f.readAll() == before) << "the file was changed";
    }
}

void makeWithKey(const QString& path, const char* key, bool withIndexer)
{
    CppSQLite3DB db;
    db.openWithKey(path.toUtf8().constData(), false, key);
    db.execDML("PRAGMA journal_mode=MEMORY");
    db.execDML("CREATE TABLE file_list (`index` INTEGER PRIMARY KEY AUTOINCREMENT, crc INTEGER, "
               "last_index_time INTEGER, path TEXT)");
    db.execDML("INSERT INTO file_list (crc, last_index_time, path) VALUES (1, 2, '/x')");
    if (withIndexer)
        db.execDML("CREATE VIRTUAL TABLE indexer USING FTS4(crc, ext, content, tokenize='brt')");
    brstore::stampTokenizerVersion(db);
}

// An index database of this system with one page in its middle damaged
// (off the way of the test query and of the load of the stamps), as a disk
// fault leaves it while the service is stopped, whether it stopped cleanly
// or was killed.
void writeWithADamagedPage(const QString& path)
{
    {
        CDBCtrler c;
        FileStamps t;
        ASSERT_TRUE(c.open(path, t));
        for (int i = 0; i < 60; ++i)
            ASSERT_TRUE(c.insert(docOf(QString("/d/f%1.txt").arg(i), QString("words %1 ").arg(i).repeated(80))));
        c.OnCommit();
    }
    const int middle = brtest::pageCount(path) / 2 + 1;
    ASSERT_GT(middle, 1);
    brtest::damagePagesOnDisk(path, {middle});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DBCtrlerOpen,
    ::testing::Values(
        DamageCase{"WrittenWithAnotherKey", [](const QString& p) { makeWithKey(p, "other", true); }, true,
                   kAnotherKey},
        DamageCase{"ItsFirstPageDamaged",
                   [](const QString& p) {
                       makeWithKey(p, brstore::databaseKey()->c_str(), true);
                       brtest::damagePagesOnDisk(p, {1});
                   },
                   true, kUnusable},
        DamageCase{"MissingItsFullTextTable",
                   [](const QString& p) { makeWithKey(p, brstore::databaseKey()->c_str(), false); }, true,
                   kUnusable},
        DamageCase{"MadeByOlderWordRules",
                   [](const QString& p) {
                       makeWithKey(p, brstore::databaseKey()->c_str(), true);
                       CppSQLite3DB db;
                       db.openWithKey(p.toUtf8().constData(), false, brstore::databaseKey()->c_str());
                       db.execDML("PRAGMA user_version = 0");
                   },
                   true},
        DamageCase{"NotADatabase", [](const QString& p) { brtest::writeText(p, QByteArray(8192, 'x')); }, true,
                   kUnusable},
        DamageCase{"EmptyFile", [](const QString& p) { brtest::writeText(p, QByteArray()); }, true},
        DamageCase{"ALinkInItsPlace",
                   [](const QString& p) {
                       brtest::writeText(p + ".target", "keep me");
                       ASSERT_EQ(::symlink((p + ".target").toUtf8().constData(), p.toUtf8().constData()), 0);
                   },
                   false},
        DamageCase{"AFolderInItsPlace", [](const QString& p) { QDir().mkpath(p); }, false}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// The open reads only what the test query and the load need, after a clean
// stop and after a crash alike (the journal has put back what a crash left
// half written); a page damaged while stopped is found by the check in the
// background, which rebuilds the database as the open would have, and the
// check can be asked for again. Without damage it changes nothing.
TEST_F(DBCtrlerTest, ThePagesAreCheckedInTheBackground)
{
    for (const bool damaged : {false, true}) {
        QFile::remove(dbPath);
        if (damaged) {
            writeWithADamagedPage(dbPath);
        } else {
            auto c = openCtrler();
            ASSERT_TRUE(c->insert(docOf(dir + "/a.txt", "kept words")));
        }
        CDBCtrler c;
        FileStamps t;
        ASSERT_TRUE(c.open(dbPath, t)) << damaged;
        EXPECT_FALSE(t.isEmpty());
        QSignalSpy rebuilt(&c, &CDBCtrler::msgRebuilt);
        c.startPageScan();
        c.waitForPageScan();
        EXPECT_EQ(rebuilt.count(), damaged ? 1 : 0);
        EXPECT_TRUE(c.isOpened());
        IndexReader r(dbPath);
        EXPECT_EQ(r.count("SELECT count(*) FROM file_list"), damaged ? 0 : 1);
        if (damaged)
            continue;
        // Damaged while open: a check asked for again finds it.
        ASSERT_TRUE(c.insert(docOf(dir + "/b.txt", QString("more words ").repeated(2000))));
        c.OnCommit();
        const int middle = brtest::pageCount(dbPath) / 2 + 1;
        ASSERT_GT(middle, 1);
        brtest::damagePagesOnDisk(dbPath, {middle});
        c.checkPagesAgain();
        c.waitForPageScan();
        EXPECT_EQ(rebuilt.count(), 1);
        EXPECT_TRUE(c.isOpened());
    }
}

struct RunningDamageCase {
    const char* name;
    std::function<void(CDBCtrler&, const QString& dir)> statement;
};

class DBCtrlerDamagedWhileOpen : public DBCtrlerTest,
                                 public ::testing::WithParamInterface<RunningDamageCase> {};

// Pages damaged on disk while the database is open, with good copies of them
// in the controller's memory: the next statement that needs one, a read
// included, meets the damage, and the database is built again, empty and
// open for writing, so that its drive is enumerated again.
TEST_P(DBCtrlerDamagedWhileOpen, TheNextStatementMeetsItAndRebuilds)
{
    auto c = openCtrler();
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(c->insert(docOf(QString("%1/d/f%2.txt").arg(dir).arg(i), QString("words%1 ").arg(i).repeated(80))));
    c->OnCommit();
    ASSERT_EQ(c->pendingWrites(), 0);
    QSignalSpy rebuilt(c.get(), &CDBCtrler::msgRebuilt);
    QList<int> allButTheFirst;
    for (int page = 2; page <= brtest::pageCount(dbPath); ++page)
        allButTheFirst << page;
    ASSERT_GT(allButTheFirst.size(), 3);
    brtest::damagePages(dbPath, allButTheFirst);

    GetParam().statement(*c, dir);
    c->OnCommit();
    EXPECT_EQ(rebuilt.count(), 1);
    EXPECT_TRUE(c->isOpened());
    IndexReader r(dbPath);
    EXPECT_LE(r.count("SELECT count(*) FROM file_list"), 1);
    EXPECT_TRUE(r.match("words1").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Statements, DBCtrlerDamagedWhileOpen,
    ::testing::Values(
        RunningDamageCase{"AnUpdate",
                          [](CDBCtrler& c, const QString& d) { c.update(docOf(d + "/d/f3.txt", "changed")); }},
        RunningDamageCase{"ARemoval", [](CDBCtrler& c, const QString& d) { c.remove(brtest::keyOf(d + "/d/f5.txt")); }},
        RunningDamageCase{"ARename",
                          [](CDBCtrler& c, const QString& d) { c.rename(d + "/d/f6.txt", d + "/d/g6.txt", PathKind::kFile); }},
        RunningDamageCase{"ReadingEveryKey",
                          [](CDBCtrler& c, const QString&) { c.removeMissing([](qint64, const QString&) { return true; }); }},
        RunningDamageCase{"ReadingTheRowsBelowAFolder",
                          [](CDBCtrler& c, const QString& d) { c.removeFolder(d + "/d"); }}),
    [](const ::testing::TestParamInfo<RunningDamageCase>& info) { return info.param.name; });


// What a reader of the index at its path meets there that is no whole
// index (its tables and their rows readable), apart from the file that is
// being replaced (which may be damaged, when allowed) and no file yet;
// empty when nothing.
QString whatIsWrongAt(const QByteArray& path, bool damageAllowed)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return QString();
    CppSQLite3DB db;
    try {
        db.openWithKey(path.constData(), true, brstore::databaseKey()->c_str());
        db.execScalar("SELECT count(*) FROM file_list");
        db.execScalar("SELECT count(*) FROM indexer");
        return QString();
    } catch (const CppSQLite3Exception& e) {
        const int code = e.errorCode();
        const QString what = QString("error %1: %2").arg(code).arg(e.errorMessage());
        if (what.contains("no such table"))
            return what;
        // Gone between the look and the open.
        if ((code & 0xff) == SQLITE_CANTOPEN && ::stat(path.constData(), &st) != 0)
            return QString();
        if (damageAllowed && brstore::isDamageCode(code))
            return QString();
        // The old file, replaced while it was read: its log and the
        // log's index by their names may already be the new file's.
        int moved = 0;
        if (db.handle() && sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
            moved)
            return QString();
        return what;
    }
}

// Reads the index at its path over and over, as the window's search and a
// start's test query do, each time on a connection of its own, keeping what
// whatIsWrongAt finds. It reads in a process of its own, as the window
// does: the locks SQLite takes on a file keep two processes apart, not two
// connections of one process on two files that share their log's names.
class PathReader {
public:
    PathReader(const QString& path, bool damageAllowed)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        child_ = fork();
        if (child_ == 0) {
            ::close(fds[0]);
            for (;;) {
                const QByteArray line = whatIsWrongAt(path.toUtf8(), damageAllowed).toUtf8().replace('\n', ' ') + '\n';
                if (::write(fds[1], line.constData(), size_t(line.size())) != line.size())
                    _exit(0);
            }
        }
        ::close(fds[1]);
        from_ = fds[0];
        if (child_ > 0)
            thread_ = std::thread([this] { run(); });
    }
    ~PathReader() { stop(); }

    bool started() const { return child_ > 0; }
    void stop()
    {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
            child_ = -1;
        }
        if (thread_.joinable())
            thread_.join();
        if (from_ >= 0)
            ::close(from_);
        from_ = -1;
    }
    // Until the reader has read the path once more from now on.
    bool waitForARead()
    {
        std::unique_lock<std::mutex> g(lock_);
        const int from = reads_;
        return readDone_.wait_for(g, std::chrono::minutes(2), [&] { return reads_ > from; });
    }
    QStringList met() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return met_;
    }

private:
    void run()
    {
        QByteArray line;
        char c = 0;
        while (::read(from_, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            std::lock_guard<std::mutex> g(lock_);
            if (!line.isEmpty() && met_.size() < 10)
                met_ << QString::fromUtf8(line);
            line.clear();
            ++reads_;
            readDone_.notify_all();
        }
    }
    pid_t child_ = -1;
    int from_ = -1;
    mutable std::mutex lock_;
    std::condition_variable readDone_;
    int reads_ = 0;
    QStringList met_;
    std::thread thread_;
};

struct RebuildCase {
    const char* name;
    bool damages;  // the file replaced is damaged
    // Builds the index again, from the second round on over one that holds
    // rows; c is the controller open on it.
    std::function<void(std::unique_ptr<CDBCtrler>& c, const QString& path, const QString& dir)> rebuild;
};

class DBCtrlerRebuiltUnderAReader : public DBCtrlerTest, public ::testing::WithParamInterface<RebuildCase> {};

// However the index comes to be built again, a reader of the path meets the
// old file or the new one, never one without its tables ("no such table:
// file_list" in the window), and the new one opens at once and takes every
// write, whatever the reader made of the files beside it. The reader reads
// at least once in every round; a creation that left the file at its path
// half made is met in most rounds.
TEST_P(DBCtrlerRebuiltUnderAReader, NeverMeetsADatabaseWithoutItsTables)
{
    std::unique_ptr<CDBCtrler> c;
    PathReader reader(dbPath, GetParam().damages);
    ASSERT_TRUE(reader.started());
    for (int round = 0; round < 8; ++round) {
        GetParam().rebuild(c, dbPath, dir);
        ASSERT_TRUE(c && c->isOpened()) << "round " << round;
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(c->insert(docOf(QString("%1/d/f%2.txt").arg(dir).arg(i), QString("words%1 ").arg(i).repeated(60))));
        c->OnCommit();
        ASSERT_TRUE(reader.waitForARead()) << "round " << round;
    }
    reader.stop();
    EXPECT_TRUE(reader.met().isEmpty()) << reader.met().join('\n').toStdString();
    EXPECT_EQ(c->pendingWrites(), 0);
    IndexReader r(dbPath);
    EXPECT_EQ(r.count("SELECT count(*) FROM file_list"), 20);
    EXPECT_FALSE(QFileInfo::exists(dbPath + "-new")) << "the file it was made under is left";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DBCtrlerRebuiltUnderAReader,
    ::testing::Values(
        RebuildCase{"AtOpenOverOlderWordRules", false,
                    [](std::unique_ptr<CDBCtrler>& c, const QString& path, const QString&) {
                        if (c) {
                            c.reset();
                            CppSQLite3DB db;
                            db.openWithKey(path.toUtf8().constData(), false, brstore::databaseKey()->c_str());
                            db.execDML(QString("PRAGMA user_version = %1").arg(kTokenizerVersion - 1).toUtf8().constData());
                        }
                        c = std::make_unique<CDBCtrler>();
                        FileStamps t;
                        c->open(path, t);
                        EXPECT_TRUE(t.isEmpty());
                    }},
        RebuildCase{"DamagedWhileOpen", true,
                    [](std::unique_ptr<CDBCtrler>& c, const QString& path, const QString&) {
                        if (!c) {
                            c = std::make_unique<CDBCtrler>();
                            FileStamps t;
                            c->open(path, t);
                            return;
                        }
                        QSignalSpy rebuilt(c.get(), &CDBCtrler::msgRebuilt);
                        QList<int> allButTheFirst;
                        for (int page = 2; page <= brtest::pageCount(path); ++page)
                            allButTheFirst << page;
                        brtest::damagePages(path, allButTheFirst);
                        c->removeMissing([](qint64, const QString&) { return true; });
                        EXPECT_EQ(rebuilt.count(), 1);
                    }}),
    [](const ::testing::TestParamInfo<RebuildCase>& info) { return info.param.name; });

// An index whose tokens were made by older word rules is built again once,
// at the first open; the new one carries the current rules' version and is
// kept from then on.
TEST_F(DBCtrlerTest, AnIndexOfOlderWordRulesIsBuiltAgainOnce)
{
    auto c = openCtrler();
    ASSERT_TRUE(c->insert(docOf(dir + "/a.txt", "mail gcs@debian.org", 100)));
    c->OnCommit();
    c.reset();
    {
        IndexReader r(dbPath);
        EXPECT_EQ(r.count("PRAGMA user_version"), kTokenizerVersion);
        CppSQLite3DB db;
        db.openWithKey(dbPath.toUtf8().constData(), false, brstore::databaseKey()->c_str());
        db.execDML(QString("PRAGMA user_version = %1").arg(kTokenizerVersion - 1).toUtf8().constData());
    }
    c = openCtrler();
    EXPECT_TRUE(c->isOpened());
    EXPECT_TRUE(times.isEmpty());
    ASSERT_TRUE(c->insert(docOf(dir + "/a.txt", "mail gcs@debian.org", 100)));
    c->OnCommit();
    c.reset();
    c = openCtrler();
    EXPECT_EQ(times.size(), 1);
    IndexReader r(dbPath);
    EXPECT_EQ(r.count("PRAGMA user_version"), kTokenizerVersion);
    EXPECT_EQ(r.match("debian"), QList<qint64>({brtest::keyOf(dir + "/a.txt")}));
    EXPECT_EQ(r.count("SELECT count(*) FROM file_list"), 1);
}

// A database written before sizes were kept opens as it is: its rows stay,
// with no size (judged by their time alone), and it gains the column, which
// writes fill from then on (NULL again for a size not known).
TEST_F(DBCtrlerTest, ADatabaseWithoutSizesKeepsItsRowsAndGainsTheColumn)
{
    makeWithKey(dbPath, brstore::databaseKey()->c_str(), true);
    auto c = openCtrler();
    ASSERT_TRUE(c->isOpened());
    ASSERT_EQ(times.size(), 1);
    EXPECT_EQ(times.value(1).time, 2);
    EXPECT_EQ(times.value(1).size, -1);
    auto sized = [&](const QString& name, const QString& text, qint64 size) {
        auto doc = docOf(dir + name, text, 100);
        doc->size() = size;
        return doc;
    };
    ASSERT_TRUE(c->insert(sized("/a.txt", "alpha", 10)));
    ASSERT_TRUE(c->insert(sized("/b.txt", "bravo", 20)));
    ASSERT_TRUE(c->update(sized("/b.txt", "bravo again", 25)));
    ASSERT_TRUE(c->insert(sized("/c.txt", "charlie", 30)));
    ASSERT_TRUE(c->update(sized("/c.txt", "charlie again", -1)));
    c->OnCommit();
    c.reset();
    c = openCtrler();
    EXPECT_EQ(times.value(1).size, -1);
    EXPECT_EQ(times.value(brtest::keyOf(dir + "/a.txt")).size, 10);
    EXPECT_EQ(times.value(brtest::keyOf(dir + "/b.txt")).size, 25);
    EXPECT_EQ(times.value(brtest::keyOf(dir + "/c.txt")).size, -1);
    IndexReader r(dbPath);
    EXPECT_EQ(r.count("SELECT count(*) FROM file_list WHERE crc = 1 AND last_index_time = 2 AND path = '/x'"), 1);
    EXPECT_EQ(r.count("SELECT count(*) FROM pragma_table_info('file_list') WHERE name = 'size'"), 1);
}

// A folder that left the drive takes the rows of exactly its own path and
// the paths below it, compared byte for byte: not a name that only begins
// like it, nor one in other letters, nor one that LIKE's "_" would match.
// Writes not yet committed are among them.
TEST_F(DBCtrlerTest, RemovingAFolderDeletesExactlyThePathsBelowIt)
{
    auto c = openCtrler();
    const QStringList gone = {dir + "/a_b", dir + "/a_b/x.txt", dir + "/a_b/sub/y.txt"};
    const QStringList kept = {dir + "/A_B/w.txt", dir + "/a_b.txt", dir + "/a_bc/z.txt", dir + "/axb/v.txt"};
    for (const QString& p : gone + kept)
        ASSERT_TRUE(c->insert(docOf(p, "words of " + p)));
    c->OnCommit();
    ASSERT_TRUE(c->insert(docOf(dir + "/a_b/late.txt", "late words")));
    std::vector<qint64> removed;
    ASSERT_TRUE(c->removeFolder(dir + "/a_b", &removed));
    std::vector<qint64> keys;
    for (const QString& p : gone + QStringList{dir + "/a_b/late.txt"})
        keys.push_back(brtest::keyOf(p));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(removed, keys);
    IndexReader r(dbPath);
    QStringList rows;
    for (const QString& p : kept)
        rows << row(p);
    EXPECT_EQ(r.files(), rows);
    EXPECT_EQ(r.count("SELECT count(*) FROM indexer"), kept.size());
}

TEST_F(DBCtrlerTest, UpdatesFindTheirRowsThroughTheKeyIndex)
{
    auto c = openCtrler();
    c->insert(docOf(dir + "/a.txt", "alpha"));
    c->OnCommit();
    CppSQLite3DB db;
    db.openWithKey(dbPath.toUtf8().constData(), true, brstore::databaseKey()->c_str());
    QStringList plan;
    for (const char* sql :
         {"EXPLAIN QUERY PLAN UPDATE indexer SET content = 'x' WHERE docid IN (SELECT docid FROM indexer "
          "WHERE crc MATCH '\"5\"') AND crc = 5",
          "EXPLAIN QUERY PLAN DELETE FROM indexer WHERE docid IN (SELECT docid FROM indexer WHERE crc "
          "MATCH '\"5\"') AND crc = 5"}) {
        for (CppSQLite3Query q = db.execQuery(sql); !q.eof(); q.nextRow())
            plan << QString::fromUtf8(q.getStringField(3));
    }
    // Full-text lookups (index 3 and above) and docid lookups (index 1), never
    // the full scan (index 0).
    for (const QString& line : plan)
        EXPECT_FALSE(line.contains("VIRTUAL TABLE INDEX 0:")) << line.toStdString();
}

// What a reader finds in a database after a crash of its writer: integrity,
// the full-text index's own check, and the two rows of every file together.
// Opened read-write, so that a journal left behind is rolled back first.
QString damageAfterCrash(const QString& path)
{
    try {
        CppSQLite3DB db;
        db.openWithKey(path.toUtf8().constData(), false, brstore::databaseKey()->c_str());
        const QString check = QString::fromUtf8(db.execQuery("PRAGMA integrity_check").getStringField(0));
        if (check != "ok")
            return "integrity_check: " + check;
        db.execDML("INSERT INTO indexer(indexer) VALUES('integrity-check')");
        const int files = db.execScalar("SELECT count(*) FROM file_list");
        const int texts = db.execScalar("SELECT count(*) FROM indexer");
        if (files != texts)
            return QString("%1 file rows, %2 text rows").arg(files).arg(texts);
        return QString();
    } catch (const CppSQLite3Exception& e) {
        return QString("error %1: %2").arg(e.errorCode()).arg(e.errorMessage());
    }
}

// The crash test's child stops for its kill just before one of the writes
// SQLite makes to the files (database and journal), the countdown-th: any
// point between two writes of a commit is one a kill -9 can hit. The unix
// file layer under the page codec calls the system through a table that
// SQLite lets a program replace (meant for fault injection).
struct KillPoint {
    std::atomic<int> countdown{0};
    int pipe = -1;
    sqlite3_syscall_ptr realPwrite = nullptr;
    sqlite3_syscall_ptr realPwrite64 = nullptr;
    sqlite3_syscall_ptr realWrite = nullptr;

    void reached()
    {
        if (countdown.fetch_sub(1) != 1)
            return;
        if (::write(pipe, "k", 1) != 1)
            _exit(6);
        for (;;)
            ::pause();  // until the kill
    }
} gKillPoint;

ssize_t pausingPwrite(int fd, const void* buf, size_t n, off_t offset)
{
    gKillPoint.reached();
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(gKillPoint.realPwrite)(fd, buf, n, offset);
}

ssize_t pausingPwrite64(int fd, const void* buf, size_t n, off64_t offset)
{
    gKillPoint.reached();
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off64_t)>(gKillPoint.realPwrite64)(fd, buf, n,
                                                                                                     offset);
}

ssize_t pausingWrite(int fd, const void* buf, size_t n)
{
    gKillPoint.reached();
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(gKillPoint.realWrite)(fd, buf, n);
}

void armKillPoint(int countdown, int pipe)
{
    gKillPoint.countdown = countdown;
    gKillPoint.pipe = pipe;
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    struct Call {
        const char* name;
        sqlite3_syscall_ptr* real;
        sqlite3_syscall_ptr pausing;
    } const calls[] = {
        {"pwrite", &gKillPoint.realPwrite, reinterpret_cast<sqlite3_syscall_ptr>(&pausingPwrite)},
        {"pwrite64", &gKillPoint.realPwrite64, reinterpret_cast<sqlite3_syscall_ptr>(&pausingPwrite64)},
        {"write", &gKillPoint.realWrite, reinterpret_cast<sqlite3_syscall_ptr>(&pausingWrite)},
    };
    for (const Call& c : calls) {
        *c.real = unix->xGetSystemCall(unix, c.name);
        if (*c.real)
            unix->xSetSystemCall(unix, c.name, c.pausing);
    }
}

// The child: writes through the controller as the service does, batches
// of new and changed files with a removal and a path change now and then,
// each batch committed, until its kill point.
[[noreturn]] void writeUntilKilled(const QString& path, unsigned seed, int countdown, int pipe)
{
    armKillPoint(countdown, pipe);
    static const char* const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"};
    std::mt19937 random(seed);
    CDBCtrler db;
    FileStamps times;
    if (!db.open(path, times))
        _exit(4);
    const QString folder = QStringLiteral("/crash/%1/").arg(seed % 4);
    auto fileOf = [&](unsigned n) { return folder + QString::number(n % 300) + ".txt"; };
    for (int batch = 0; batch < 1000; ++batch) {
        for (int i = 0; i < 12; ++i) {
            // From a line to a page or two, so that commits write a varying
            // number of pages of both tables.
            QString text;
            for (int w = std::uniform_int_distribution<int>(3, 150)(random); w > 0; --w)
                text += QString("%1%2 ").arg(words[random() % 7]).arg(random() % 500);
            while (!db.insert(docOf(fileOf(random()), text, 1000 + batch))) {
            }
        }
        if (batch % 3 == 0)
            db.remove(brtest::keyOf(fileOf(random())));
        if (batch % 4 == 1)
            db.rename(fileOf(random()), fileOf(random()), PathKind::kFile);
        db.OnCommit();
        // Now and then idle time: rewrites of the whole index (files are
        // written anew all the time here) and free pages given back.
        if (batch % 5 == 4)
            db.mergeWhenIdle();
    }
    _exit(7);
}

// Runs body in a child, which stops for its kill when it reaches its kill
// point (it reports that through the pipe it is given), and kills it
// there; true when it was killed at the point, false when it ended by
// itself (status then says how).
bool killAtItsPoint(const std::function<void(int pipe)>& body, int& status)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        body(fds[1]);
        _exit(7);
    }
    close(fds[1]);
    char c = 0;
    const bool stopped = child > 0 && read(fds[0], &c, 1) == 1;
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(fds[0]);
    return stopped;
}

TEST_F(DBCtrlerTest, AKillInTheMiddleOfCommitsNeverLeavesTheDatabaseDamaged)
{
    std::mt19937 random(20261216);
    for (int round = 0; round < 24; ++round) {
        // Anywhere in its first few commits (the first round's includes the
        // creation, later ones begin with rolling back what the last kill
        // left), and in the last rounds further on, among the merges and
        // rewrites of an index whose files were written anew.
        const int countdown = round < 16 ? std::uniform_int_distribution<int>(1, 150)(random)
                                         : std::uniform_int_distribution<int>(150, 4000)(random);
        // No connection is open here: the child starts on files nobody holds.
        int status = 0;
        const bool stopped = killAtItsPoint(
            [&](int pipe) { writeUntilKilled(dbPath, unsigned(round), countdown, pipe); }, status);
        ASSERT_TRUE(stopped) << "round " << round << ": the writer ended by itself, status " << status;
        const QString damage = damageAfterCrash(dbPath);
        ASSERT_TRUE(damage.isEmpty()) << "round " << round << " (write " << countdown << "): " << damage.toStdString();
    }
}

// A creation killed at any of its writes (the file's, its log's; each in
// turn, until the open ends before the kill) leaves nothing half made at
// the path: no file, the file it was to replace, or the whole new one.
// What it left under the name it made the file under is removed by the
// next open, which creates the index as if nothing had been there.
TEST_F(DBCtrlerTest, ACreationKilledHalfWayLeavesNoHalfMadeIndexAndNothingBehind)
{
    for (const bool replacing : {false, true}) {
        bool ended = false;
        for (int countdown = 1; !ended && countdown < 200; ++countdown) {
            SCOPED_TRACE(QString("%1, write %2").arg(replacing ? "replacing" : "new").arg(countdown).toStdString());
            QFile::remove(dbPath);
            if (replacing)
                makeWithKey(dbPath, "another key", true);
            int status = 0;
            const bool stopped = killAtItsPoint(
                [&](int pipe) {
                    armKillPoint(countdown, pipe);
                    CDBCtrler c;
                    FileStamps t;
                    c.open(dbPath, t);
                },
                status);
            ended = !stopped;
            if (ended) {
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
                EXPECT_GT(countdown, 8) << "the open wrote less than a creation does";
            }
            // The file to be replaced was sealed with another key: it fails
            // as a whole, never as a file without tables.
            EXPECT_EQ(whatIsWrongAt(QFile::encodeName(dbPath), replacing), QString());

            CDBCtrler c;
            FileStamps t;
            ASSERT_TRUE(c.open(dbPath, t));
            EXPECT_TRUE(t.isEmpty());
            const QStringList left = QDir(dir).entryList({"T.db-new*"}, QDir::Files | QDir::Hidden | QDir::System);
            EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
            IndexReader r(dbPath);
            EXPECT_EQ(r.count("SELECT count(*) FROM file_list"), 0);
        }
    }
}

}  // namespace
