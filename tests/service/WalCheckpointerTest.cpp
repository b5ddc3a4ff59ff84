#include "service/WalCheckpointer.h"

#include "service/PageScan.h"

#include "store/DatabaseKey.h"
#include "support/Limits.h"
#include "support/sqlite/CppSQLite3DB.h"
#include "tests/service/IndexTestSupport.h"
#include "tests/support/TempDir.h"

#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include <sqlite3.h>

namespace {

namespace lim = brisel::limits;
using namespace std::chrono_literals;

// A keyed database in WAL mode, written by one connection whose log the
// checkpointer copies back.
class WalCheckpointerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        brtest::ensureIndexApp();
        path = QString::fromStdString(tmp.path()) + "/W.db";
        writer.openWithKey(path.toUtf8().constData(), false, brstore::databaseKey()->c_str());
        ASSERT_EQ(std::string(writer.execQuery("PRAGMA journal_mode=WAL;").getStringField(0, "")), "wal");
        writer.execDML("CREATE TABLE t(x BLOB);");
        checkpointer.attach(writer.handle(), path);
    }
    void TearDown() override
    {
        checkpointer.close();
        writer.close();
    }

    // One transaction of about n new pages.
    void commitPages(int n)
    {
        writer.execDML("BEGIN;");
        CppSQLite3Statement s = writer.compileStatement("INSERT INTO t VALUES(randomblob(3900))");
        for (int i = 0; i < n; ++i)
            s.execDML();
        s.finalize();
        writer.execDML("COMMIT;");
    }
    qint64 fileBytes() const { return QFileInfo(path).size(); }
    // A reader whose snapshot (100 rows) needs frames of the log: 100 more
    // are committed after it.
    void holdOldSnapshot(CppSQLite3DB& reader)
    {
        commitPages(100);
        reader.openWithKey(path.toUtf8().constData(), true, brstore::databaseKey()->c_str());
        reader.execDML("BEGIN;");
        EXPECT_EQ(reader.execScalar("SELECT count(*) FROM t"), 100);
        commitPages(100);
    }

    brtest::TempDir tmp;
    QString path;
    CppSQLite3DB writer;
    brservice::WalCheckpointer checkpointer;
};

TEST_F(WalCheckpointerTest, TheWritersCommitsCopyNothingBackBelowTheThreshold)
{
    // Past SQLite's own automatic checkpoint (1000 frames), below ours.
    commitPages(lim::kWalCheckpointFrames / 2);
    EXPECT_GE(checkpointer.logFrames(), lim::kWalCheckpointFrames / 2);
    EXPECT_EQ(checkpointer.checkpoints(), 0);
    EXPECT_LT(fileBytes(), 64 * 1024);
}

TEST_F(WalCheckpointerTest, ALogPastTheThresholdIsCopiedBackOnItsOwnThread)
{
    commitPages(lim::kWalCheckpointFrames + 10);
    ASSERT_TRUE(brtest::waitUntil([&] { return checkpointer.checkpoints() >= 1; }));
    EXPECT_GE(fileBytes(), qint64(lim::kWalCheckpointFrames) * 4096);
    // What the file holds reads back through a new connection.
    CppSQLite3DB reader;
    reader.openWithKey(path.toUtf8().constData(), true, brstore::databaseKey()->c_str());
    EXPECT_EQ(reader.execScalar("SELECT count(*) FROM t"), lim::kWalCheckpointFrames + 10);
}

TEST_F(WalCheckpointerTest, ARestartBetweenTransactionsStartsTheLogAgain)
{
    commitPages(lim::kWalCheckpointFrames / 2);
    // Below the bound asked for: nothing is waited for.
    EXPECT_FALSE(checkpointer.restartLog(lim::kWalCheckpointFrames, 60s));
    EXPECT_TRUE(checkpointer.restartLog(1, 60s));
    commitPages(10);
    EXPECT_LT(checkpointer.logFrames(), 100);
    EXPECT_EQ(writer.execScalar("SELECT count(*) FROM t"), lim::kWalCheckpointFrames / 2 + 10);
}

TEST_F(WalCheckpointerTest, AReaderOfAnOldSnapshotKeepsTheLogUntilItEnds)
{
    CppSQLite3DB reader;
    holdOldSnapshot(reader);
    // The reader's snapshot needs frames of the log: the restart fails once
    // the writer stops waiting, and the writer goes on at the end of the log.
    EXPECT_FALSE(checkpointer.restartLog(1, 1s));
    commitPages(10);
    EXPECT_GE(checkpointer.logFrames(), 200);
    EXPECT_EQ(reader.execScalar("SELECT count(*) FROM t"), 100);
    reader.execDML("COMMIT;");
    // The writer waits again only once the log has grown by a checkpoint's
    // worth, not between every two transactions.
    EXPECT_FALSE(checkpointer.restartLog(1, 60s));
    commitPages(lim::kWalCheckpointFrames);
    EXPECT_TRUE(checkpointer.restartLog(1, 60s));
    commitPages(10);
    EXPECT_LT(checkpointer.logFrames(), 100);
}

TEST_F(WalCheckpointerTest, ARestartSaysItWaitsUntilTheReaderInTheWayLeaves)
{
    CppSQLite3DB reader;
    holdOldSnapshot(reader);
    EXPECT_FALSE(checkpointer.restartWaiting());
    auto restart = std::async(std::launch::async, [&] { return checkpointer.restartLog(1, 60s); });
    ASSERT_TRUE(brtest::waitUntil([&] { return checkpointer.restartWaiting(); }));
    reader.execDML("COMMIT;");
    EXPECT_TRUE(restart.get());
    EXPECT_FALSE(checkpointer.restartWaiting());
}

// The page check reads the file in runs of 256 pages, each in a read
// transaction of its own.
TEST_F(WalCheckpointerTest, APageCheckHoldsNoReadWhileItGivesWayToARestart)
{
    commitPages(2000);
    const std::string key = *brstore::databaseKey();
    for (const bool stopWhileWaiting : {false, true}) {
        SCOPED_TRACE(stopWhileWaiting);
        std::atomic<bool> stop{false}, hold{true};
        std::atomic<int> asked{0};
        // Gives way from its fourth look on (three runs read), until let go.
        auto scan = std::async(std::launch::async, [&] {
            return brservice::scanPages(path, key, stop, [&] { return ++asked > 3 && hold; });
        });
        // A failed assertion ends the scan before its future is waited for.
        struct StopAtEnd {
            std::atomic<bool>& stop;
            ~StopAtEnd() { stop = true; }
        } stopAtEnd{stop};
        ASSERT_TRUE(brtest::waitUntil([&] { return asked > 5; }));
        // Half-way through the file, it keeps no frame of the log from a
        // restart: every reader has left it.
        commitPages(10);
        EXPECT_TRUE(checkpointer.restartLog(1, 60s));
        commitPages(10);
        EXPECT_LT(checkpointer.logFrames(), 100);
        EXPECT_EQ(scan.wait_for(0s), std::future_status::timeout);
        if (stopWhileWaiting)
            stop = true;
        else
            hold = false;
        const brservice::PageScanResult r = scan.get();
        EXPECT_EQ(r.stopped, stopWhileWaiting);
        EXPECT_EQ(r.code, 0) << r.message;
    }
}

TEST_F(WalCheckpointerTest, AfterACloseTheFileCanBeReplacedAndAttachedAgain)
{
    commitPages(lim::kWalCheckpointFrames + 10);
    ASSERT_TRUE(brtest::waitUntil([&] { return checkpointer.checkpoints() >= 1; }));
    checkpointer.close();
    writer.close();
    for (const char* suffix : {"", "-wal", "-shm"})
        ASSERT_TRUE(QFile::remove(path + QLatin1String(suffix)));
    writer.openWithKey(path.toUtf8().constData(), false, brstore::databaseKey()->c_str());
    writer.execQuery("PRAGMA journal_mode=WAL;").finalize();
    writer.execDML("CREATE TABLE t(x BLOB);");
    checkpointer.attach(writer.handle(), path);
    EXPECT_EQ(checkpointer.logFrames(), 0);
    commitPages(lim::kWalCheckpointFrames + 10);
    ASSERT_TRUE(brtest::waitUntil([&] { return checkpointer.checkpoints() >= 2; }));
    CppSQLite3DB reader;
    reader.openWithKey(path.toUtf8().constData(), true, brstore::databaseKey()->c_str());
    EXPECT_EQ(reader.execScalar("SELECT count(*) FROM t"), lim::kWalCheckpointFrames + 10);
}

}  // namespace
