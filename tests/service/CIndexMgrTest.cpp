// The index manager in the test process, in a temporary application folder
// with drive C mapped to a small tree: the stop and the reload that come
// before the manager thread has done anything (the window sends the reload
// right after starting the service; a stop can follow a start at once).
#include "service/CIndexMgr.h"
#include "store/CConfigDB.h"
#include "tests/service/IndexTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class IndexMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        app_ = dir_.path() + "/app";
        drive_ = dir_.path() + "/c";
        QDir().mkpath(QString::fromStdString(app_));
        brtest::writeText(QString::fromStdString(drive_ + "/a.txt"), "an aardvark\n");
        shm_ = "/brtest-mgr-" + std::to_string(getpid());
        setenv("BR_APPDIR", app_.c_str(), 1);
        setenv("BR_DRIVES", ("C=" + drive_).c_str(), 1);
        setenv("BR_KOBJ_DIR", (dir_.path() + "/kobj").c_str(), 1);
        setenv("BR_SHM_NAME", shm_.c_str(), 1);
        umask_ = ::umask(022);
        ::umask(umask_);
        brtest::ensureIndexApp();
    }

    // The start makes the installation private, which sets the process's
    // umask to the owner's alone: a later test of the same program would
    // make folders that the other users it starts services as cannot enter.
    void TearDown() override
    {
        closeConfigStore();
        shm_unlink(shm_.c_str());
        ::umask(umask_);
    }

    mode_t umask_ = 022;

    brtest::TempDir dir_;
    std::string app_, drive_, shm_;
};

struct EarlyCase {
    const char* name;
    bool reloadFirst;  // command 1 before the stop
};

class EarlyControlTest : public IndexMgrTest, public ::testing::WithParamInterface<EarlyCase> {};

// Whatever the thread had reached, the stop returns only after it has
// created, started, stopped and released every component, and after its
// pause; nothing is left running when the manager goes.
TEST_P(EarlyControlTest, RightAfterTheStartStillStopsEverything)
{
    QElapsedTimer took;
    {
        CIndexMgr mgr;
        ASSERT_TRUE(QFile::exists(QString::fromStdString(app_ + "/config.db")));
        ASSERT_TRUE(mgr.startIndexing());
        if (GetParam().reloadFirst)
            mgr.reloadConfig();  // the components may not exist yet
        took.start();
        mgr.stopIndexing();
        EXPECT_TRUE(mgr.isFinished());
        EXPECT_GE(took.elapsed(), 2000);
        // The thread opened drive C's database before its loop, so the stop
        // came after that.
        EXPECT_TRUE(QFile::exists(QString::fromStdString(app_ + "/C.db")));
    }
}

const EarlyCase kEarlyCases[] = {{"Stop", false}, {"ReloadThenStop", true}};

INSTANTIATE_TEST_SUITE_P(Early, EarlyControlTest, ::testing::ValuesIn(kEarlyCases),
                         [](const ::testing::TestParamInfo<EarlyCase>& info) {
                             return std::string(info.param.name);
                         });

// A file deleted while the service was stopped is gone from the index after
// the next start's enumeration; the files still there keep their rows.
TEST_F(IndexMgrTest, AFileDeletedWhileStoppedIsGoneAfterTheNextStart)
{
    const QString drive = QString::fromStdString(drive_);
    const QString db = QString::fromStdString(app_ + "/C.db");
    brtest::writeText(drive + "/b.txt", "a baboon\n");
    // Read in this process, as the window does; the index-manager thread
    // runs at the idle priority, so a loaded machine gets a long while.
    auto paths = [&] {
        QThread::msleep(100);
        QStringList out;
        if (!QFile::exists(db))
            return out;
        try {
            for (const QString& r : brtest::IndexReader(db).files())
                out << r.section('|', 1);
        } catch (const CppSQLite3Exception&) {
            // Not written yet.
        }
        return out;
    };
    {
        CIndexMgr mgr;
        ASSERT_TRUE(mgr.startIndexing());
        EXPECT_TRUE(brtest::waitUntil([&] { return paths() == QStringList({drive + "/a.txt", drive + "/b.txt"}); },
                                      300000))
            << paths().join(',').toStdString();
        mgr.stopIndexing();
    }
    ASSERT_TRUE(QFile::remove(drive + "/a.txt"));
    {
        CIndexMgr mgr;
        ASSERT_TRUE(mgr.startIndexing());
        EXPECT_TRUE(brtest::waitUntil([&] { return paths() == QStringList({drive + "/b.txt"}); }, 300000))
            << paths().join(',').toStdString();
        mgr.stopIndexing();
    }
}

TEST_F(IndexMgrTest, ReloadAndStopWithoutAStartDoNothingButPause)
{
    CIndexMgr mgr;
    mgr.reloadConfig();
    QElapsedTimer took;
    took.start();
    mgr.stopIndexing();
    EXPECT_GE(took.elapsed(), 2000);
    EXPECT_FALSE(mgr.isRunning());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(app_ + "/C.db")));
}

}  // namespace
