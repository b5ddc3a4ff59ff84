/*
 * Runs the enumerator against a fake search engine and against real temporary trees, then checks
 * what reached the recording sink and the fake store. The usual path is to build engine, sink and
 * store, hand their addresses to the enumerator, start it, wait for it to finish and only then
 * read the results. Six results for "*.exe" make it take its files from the engine; with five, or
 * with EverythingStandIn, it walks the folders given by its drive source. Two tests hold a run
 * half-way to see what a stop or a second start leaves behind.
 */
#include "service/CEnumer.h"

#include "platform/everything/fake/FakeEverythingEngine.h"
#include "platform/everything/linux/EverythingStandIn.h"
#include "service/ScanRules.h"
#include "tests/service/ServiceFakes.h"
#include "tests/service/TreeBuilder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

using brtest::q;

namespace {

// The store keeps extensions with their dot, the engine is asked for "*.txt", and the sink gets
// "txt" without the dot, so the expected values below differ in form.
const QStringList kExts = {".txt", ".pdf"};

// Holds a run when it first reads result 100, until released; a test then
// stops or restarts it half-way, however slow or fast the machine.
class HeldRun {
public:
    explicit HeldRun(FakeEverythingEngine& engine)
    {
        // The hook captures this, so the object has to outlive the reading. The tests declare it
        // after the engine and before the enumerator, which is therefore destroyed first.
        engine.setReadHook([this](uint32_t i) {
            // The exchange lets just the first read of result 100 wait; a restarted run passes the
            // same index freely. The probe has only six results, so the hold falls in the long
            // "*.txt" list.
            if (i == 100 && !held_.exchange(true))
                released_.wait();
        });
    }
    bool waitUntilHeld() const { return waitUntil([this] { return held_.load(); }); }
    // Runs call (a stop or a start, which ends the run first) beside the
    // held run, lets the run go once the enumerator reads as stopped, and
    // waits for call to return.
    template <typename Call>
    bool endWith(CEnumer& e, Call call)
    {
        // The call waits for the held run to end, and that run waits for release_. Made on the
        // test's own thread, it would never reach the release below.
        auto ending = std::async(std::launch::async, call);
        // Releasing before the stop is visible would let the run read on, perhaps to its end, and
        // the partial counts the tests expect would depend on timing.
        const bool stopped = waitUntil([&] { return e.isStopped(); });
        // The run is released even if the stop was never seen, so a failure does not leave it
        // held. A promise can be set only once, so one HeldRun serves one endWith.
        release_.set_value();
        return ending.wait_for(std::chrono::minutes(1)) == std::future_status::ready && stopped;
    }

private:
    static bool waitUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Asks once more after the deadline, so a condition met during the last sleep still
        // counts.
        return done();
    }

    std::atomic<bool> held_{false};
    // Has to stay above released_, whose initializer takes the future from this promise; members
    // are initialized in the order of their declaration.
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

FakeEverythingEngine::Result result(const QString& path, int64_t size, uint32_t attrs = 0)
{
    FakeEverythingEngine::Result r;
    r.fullPath = path;
    r.size = size;
    r.attributes = attrs;
    // File times count 100-nanosecond ticks, 10000000 to a second. The extra 9999999 is one tick
    // short of the next second, so the expected 1600000000 comes out only if the conversion rounds
    // down.
    r.modified = brscan::kUnixEpochAsFileTime + 1600000000ull * 10000000ull + 9999999;
    return r;
}

void addProbe(FakeEverythingEngine& e, int n)
{
    for (int i = 0; i < n; ++i)
        e.addResult(QStringLiteral("*.exe"), result(QStringLiteral("/bin/p%1.exe").arg(i), 1000));
}

CEnumer::DriveSource drivesAt(const std::string& root)
{
    // The root is captured by copy, since callers pass temporaries and the enumerator calls the
    // source later.
    return [root] {
        ScanDrive d;
        d.letter = QLatin1Char('C');
        d.root = q(root);
        d.fsType = QStringLiteral("ext4");
        // Stays true even for a root that does not exist, so the drive entry gives the scan no
        // hint of it.
        d.readable = true;
        return ScanDriveList{d};
    };
}

// Tests both sides of the threshold. own.txt exists only on disk and sdk.txt only in the engine,
// so the reported path tells which source was used; with five results the engine sees no search
// after the probe.
TEST(EnumerSdk, FiveProbeResultsMeanTheOwnScanSixTheEngine)
{
    brtest::TempDir t;
    ASSERT_TRUE(brtest::writeFile(t.path() + "/own.txt", "hello"));
    for (int probe : {5, 6}) {
        FakeEverythingEngine engine;
        addProbe(engine, probe);
        engine.addResult(QStringLiteral("*.txt"), result(QStringLiteral("/e/sdk.txt"), 10));
        brtest::RecordingSink sink;
        brtest::FakeStore store(kExts);
        CEnumer e(&sink, &store, &engine, drivesAt(t.path()));
        e.start();
        e.waitForFinished();
        if (probe == 5) {
            EXPECT_EQ(sink.addedPaths(), QStringList({q(t.path() + "/own.txt")}));
            EXPECT_EQ(engine.searches(), QStringList({"*.exe"}));
        } else {
            EXPECT_EQ(sink.addedPaths(), QStringList({"/e/sdk.txt"}));
            EXPECT_EQ(engine.searches(), QStringList({"*.exe", "*.txt", "*.pdf"}));
            EXPECT_EQ(engine.requestFlags(), 0x155u);
        }
    }
}

// Sizes from 5 to 52428800 bytes pass, both ends included. Of the eight results three are left:
// five.txt, limit.txt and the one with the long name.
TEST(EnumerSdk, FiltersFoldersTildeNamesAndSizesAndWritesEveryExtension)
{
    FakeEverythingEngine engine;
    addProbe(engine, 6);
    const QString s = QStringLiteral("*.txt");
    engine.addResult(s, result(QStringLiteral("/e/d.txt"), 100, IEverythingEngine::kAttributeDirectory));
    engine.addResult(s, result(QStringLiteral("/e/~$a.txt"), 100));
    engine.addResult(s, result(QStringLiteral("/e/four.txt"), 4));
    engine.addResult(s, result(QStringLiteral("/e/five.txt"), 5));
    engine.addResult(s, result(QStringLiteral("/e/limit.txt"), 52428800));
    engine.addResult(s, result(QStringLiteral("/e/big.txt"), 52428801));
    // This is 2^32 + 100: cut to 32 bits it would read as 100 and pass the size filter.
    engine.addResult(s, result(QStringLiteral("/e/huge.txt"), 4294967396ll));
    engine.addResult(s, result(QStringLiteral("/e/") + QString(600, QLatin1Char('n')) + ".txt", 10));
    brtest::RecordingSink sink;
    brtest::FakeStore store(kExts);
    CEnumer e(&sink, &store, &engine, {});
    e.start();
    e.waitForFinished();
    QStringList got = sink.addedPaths();
    got.sort();
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0], QStringLiteral("/e/five.txt"));
    EXPECT_EQ(got[1], QStringLiteral("/e/limit.txt"));
    // 3 characters for "/e/", 600 for the name and 4 for ".txt" make 607.
    EXPECT_EQ(got[2].size(), 607);  // a long path arrives whole
    for (const auto& a : sink.added) {
        EXPECT_EQ(a.ext, QStringLiteral("txt"));
        EXPECT_EQ(a.time, 1600000000);
    }
    EXPECT_EQ(store.totals.value(".txt"), 3);
    EXPECT_EQ(store.states.value(".txt"), 3);
    // The default of -1 tells a total that was never written from a written 0.
    EXPECT_EQ(store.totals.value(".pdf", -1), 0);  // no result still writes 0 and 3
    EXPECT_EQ(store.states.value(".pdf"), 3);
}

// The interrupted extension still gets its state 3 and a total equal to the files reported so far,
// while .pdf, whose turn had not come, gets no entry at all.
TEST(EnumerSdk, StopDuringARunLeavesPartialTotalAndLaterExtensionsAlone)
{
    FakeEverythingEngine engine;
    addProbe(engine, 6);
    for (int i = 0; i < 4000; ++i)
        engine.addResult(QStringLiteral("*.txt"), result(QStringLiteral("/e/%1.txt").arg(i), 10));
    engine.addResult(QStringLiteral("*.pdf"), result(QStringLiteral("/e/a.pdf"), 10));
    HeldRun held(engine);
    brtest::RecordingSink sink;
    brtest::FakeStore store(kExts);
    CEnumer e(&sink, &store, &engine, {});
    e.start();
    ASSERT_TRUE(held.waitUntilHeld());
    ASSERT_TRUE(held.endWith(e, [&] { e.stop(); }));
    EXPECT_TRUE(e.isStopped());
    EXPECT_EQ(store.states.value(".txt"), 3);
    EXPECT_LT(store.totals.value(".txt"), 4000);
    EXPECT_EQ(store.totals.value(".txt"), sink.addedPaths().size());
    EXPECT_FALSE(store.states.contains(".pdf"));
}

// A start while a run is going ends that run first; the new run then
// reports and counts everything again.
TEST(EnumerSdk, AStartDuringARunEndsItAndRunsAgain)
{
    FakeEverythingEngine engine;
    addProbe(engine, 6);
    for (int i = 0; i < 2000; ++i)
        engine.addResult(QStringLiteral("*.txt"), result(QStringLiteral("/e/%1.txt").arg(i), 10));
    HeldRun held(engine);
    brtest::RecordingSink sink;
    brtest::FakeStore store({".txt"});
    CEnumer e(&sink, &store, &engine, {});
    e.start();
    ASSERT_TRUE(held.waitUntilHeld());
    ASSERT_TRUE(held.endWith(e, [&] { e.start(); }));
    e.waitForFinished();
    EXPECT_EQ(store.totals.value(".txt"), 2000);
    EXPECT_EQ(store.states.value(".txt"), 3);
    // The sink keeps the files of both runs: 2000 from the second plus the part the first reported
    // before it ended, which is less than 2000. The store's total covers the second run alone.
    EXPECT_GE(sink.addedPaths().size(), 2000);
    EXPECT_LT(sink.addedPaths().size(), 4000);
}

// Extensions that cannot name a file type are passed over, not searched.
TEST(EnumerSdk, ExtensionsNoFileCanHaveAreSkipped)
{
    FakeEverythingEngine engine;
    addProbe(engine, 6);
    // 300 characters exceed the 255 bytes Linux allows in a file name, and a slash or a NUL cannot
    // occur in one. The explicit length 5 keeps the NUL, at which fromUtf16 would otherwise end
    // the string.
    brtest::FakeStore store({".txt", "." + QString(300, QLatin1Char('x')), ".a/b",
                             QString::fromUtf16(u".n\0ul", 5)});
    brtest::RecordingSink sink;
    CEnumer e(&sink, &store, &engine, {});
    e.start();
    e.waitForFinished();
    EXPECT_EQ(engine.searches(), QStringList({"*.exe", "*.txt"}));
    EXPECT_EQ(store.totals.keys(), QStringList({".txt"}));
}

// A tree in which four files qualify for ".txt": a.txt at the lower size limit, sub/b.txt at the
// upper one, ~$d.txt and UP.TXT. The others fail for one reason each: too small, a folder named
// like a text file, a dot-named folder, a symbolic link and a FIFO.
class EnumerOwnScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string& r = t.path();
        ASSERT_TRUE(brtest::writeFile(r + "/a.txt", "12345", 1500000000));
        ASSERT_TRUE(brtest::writeSized(r + "/sub/b.txt", 52428800, 1500000001));
        ASSERT_TRUE(brtest::writeFile(r + "/c.txt", "1234"));
        ASSERT_TRUE(brtest::writeFile(r + "/x.txt/in.dat", "123456"));
        ASSERT_TRUE(brtest::writeFile(r + "/~$d.txt", "1234567890", 1500000002));
        ASSERT_TRUE(brtest::writeFile(r + "/.hid/e.txt", "123456"));
        ASSERT_TRUE(brtest::writeFile(r + "/UP.TXT", "123456", 1500000003));
        ASSERT_EQ(symlink((r + "/a.txt").c_str(), (r + "/l.txt").c_str()), 0);
        ASSERT_EQ(mkfifo((r + "/p.txt").c_str(), 0644), 0);
    }
    brtest::TempDir t;
};

TEST_F(EnumerOwnScan, ReportsTheFilesAndWritesTotalsOnlyForExtensionsFound)
{
    EverythingStandIn engine;
    brtest::RecordingSink sink;
    // ".TXT" repeats ".txt" in other letters: scanned once.
    brtest::FakeStore store({".txt", ".pdf", ".TXT"});
    CEnumer e(&sink, &store, &engine, drivesAt(t.path()));
    e.start();
    e.waitForFinished();
    QStringList got = sink.addedPaths();
    got.sort();
    const QString r = q(t.path());
    // Unlike the engine's results, the own scan keeps names starting with "~$". The order is by
    // character code, so capitals come first and the tilde last.
    EXPECT_EQ(got, QStringList({r + "/UP.TXT", r + "/a.txt", r + "/sub/b.txt", r + "/~$d.txt"}));
    for (const auto& a : sink.added)
        EXPECT_EQ(a.ext, QStringLiteral("txt"));
    for (const auto& a : sink.added) {
        if (a.path.endsWith(QLatin1String("/a.txt"))) {
            EXPECT_EQ(a.time, 1500000000);
        }
    }
    // The whole list of writes is compared: .pdf, with no file found, gets neither a total nor a
    // state here, whereas an engine run writes 0 and 3 for it.
    EXPECT_EQ(store.writes, QStringList({"total .txt 4", "stat .txt 3"}));
}

// A path whose bytes are not UTF-8 cannot be stored as the index's text: the
// file is named in log.db, its bytes that are not UTF-8 as \xNN, and every
// other file is reported as usual.
TEST(EnumerScan, FilesWhoseNamesAreNotUtf8AreLogged)
{
    brtest::TempDir t;
    const std::string& r = t.path();
    // A lone E9 or FF byte is not valid UTF-8, C3 A9 is a valid é, and C0 AF is an overlong form
    // of the slash, which UTF-8 forbids. The two .dat files have badly encoded paths too but are
    // not of a wanted type, so they must not be logged.
    for (const char* name : {"/caf\xE9.txt", "/caf\xC3\xA9.txt", "/d\xFF\xC3\xA9/in.pdf", "/over\xC0\xAF.txt",
                             "/other\xE9.dat", "/d\xFF\xC3\xA9/ok.dat"})
        ASSERT_TRUE(brtest::writeFile(r + name, "hello"));
    EverythingStandIn engine;
    brtest::RecordingSink sink;
    brtest::FakeStore store(kExts);
    CEnumer e(&sink, &store, &engine, drivesAt(r));
    e.start();
    e.waitForFinished();
    EXPECT_EQ(sink.addedPaths(), QStringList{q(r) + QString::fromUtf8("/caf\xC3\xA9.txt")});
    QStringList logs = sink.logs;
    logs.sort();
    const QString line = QStringLiteral("Not indexed, its name is not valid UTF-8: ") + q(r);
    // Only the invalid bytes are escaped: in the folder name FF becomes the four characters \xFF
    // while the é beside it stays as it is.
    EXPECT_EQ(logs, QStringList({line + "/caf\\xE9.txt", line + QString::fromUtf8("/d\\xFF\xC3\xA9/in.pdf"),
                                 line + "/over\\xC0\\xAF.txt"}));
}

TEST_F(EnumerOwnScan, ReloadCountsTheNewRunAloneAndKeepsTheListWhenTheStoreFails)
{
    EverythingStandIn engine;
    brtest::RecordingSink sink;
    brtest::FakeStore store({".txt"});
    CEnumer e(&sink, &store, &engine, drivesAt(t.path()));
    e.start();
    e.waitForFinished();
    EXPECT_EQ(store.totals.value(".txt"), 4);
    ASSERT_EQ(::unlink((t.path() + "/a.txt").c_str()), 0);
    e.reload();
    e.waitForFinished();
    // The same enumerator runs again, so a count carried over from the first run would give 7
    // instead of 3.
    EXPECT_EQ(store.totals.value(".txt"), 3);
    store.failReads = true;
    e.reload();
    e.waitForFinished();
    EXPECT_EQ(store.totals.value(".txt"), 3);
}

}  // namespace

namespace {

// The drive list of the running system, with the tree mapped as drive C.
TEST_F(EnumerOwnScan, ScansTheDrivesOfBrDrives)
{
    ASSERT_EQ(setenv("BR_DRIVES", ("C=" + t.path()).c_str(), 1), 0);
    ScanDriveList drives = systemDrives();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].root, q(t.path()));
    EverythingStandIn engine;
    brtest::RecordingSink sink;
    brtest::FakeStore store({".txt"});
    CEnumer e(&sink, &store, &engine, systemDrives);
    e.start();
    e.waitForFinished();
    // The enumerator was given the function systemDrives, not its result, so the variable stays
    // set until the run is over; it is removed then because the environment is shared by the whole
    // test process.
    unsetenv("BR_DRIVES");
    EXPECT_EQ(sink.addedPaths().size(), 4);
    EXPECT_EQ(store.totals.value(".txt"), 4);
}

// A pass tells the indexer which drives it listed completely: those lose
// the rows of files it did not report. A drive whose root cannot be read,
// or a pass without extensions, lists nothing completely.
TEST(EnumerScan, APassNamesTheDrivesItListedCompletely)
{
    brtest::TempDir t;
    ASSERT_TRUE(brtest::writeFile(t.path() + "/c/a.txt", "hello"));
    struct Case {
        const char* name;
        std::string root;
        QStringList exts;
        // The roots expected in the finish report, as paths and not as drive letters.
        QStringList complete;
    } cases[] = {
        {"readable drive", t.path() + "/c", kExts, {q(t.path() + "/c")}},
        {"missing root", t.path() + "/none", kExts, {}},
        {"no extension", t.path() + "/c", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EverythingStandIn engine;
        brtest::RecordingSink sink;
        brtest::FakeStore store(c.exts);
        CEnumer e(&sink, &store, &engine, drivesAt(c.root));
        e.start();
        e.waitForFinished();
        EXPECT_EQ(sink.passes, 1);
        // Exactly one finish is expected for each case, even when its list of drives is empty.
        EXPECT_EQ(sink.finished, QList<QStringList>({c.complete}));
    }
}

}  // namespace
