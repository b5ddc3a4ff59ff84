#include "service/CWatcher.h"

#include "platform/everything/fake/FakeEverythingEngine.h"
#include "service/CEnumer.h"

#include "service/CVolumeScanner.h"
#include "tests/service/ServiceFakes.h"
#include "tests/service/TreeBuilder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QSet>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

using brtest::q;

namespace {

// The notices arrive through this thread's event loop, as they do on the
// service's index-manager thread.
void ensureApp()
{
    static int argc = 1;
    static char name[] = "watcher_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// Generous: on a loaded machine (a parallel test run on two cores) notices
// can take seconds to arrive; a wait that succeeds returns at once.
bool waitUntil(const std::function<bool()>& done, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets pending notices arrive for a while.
void settle(int ms = 700)
{
    waitUntil([] { return false; }, ms);
}

class Collector final : public IFileSearchCallback {
public:
    void onFileFound(const FoundFile& f) override
    {
        QMutexLocker lock(&mutex);
        paths.insert(f.path);
    }
    bool isStopped() override { return false; }
    QMutex mutex;
    QSet<QString> paths;
};

class Watcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApp();
        root = t.path();
        brtest::makeDirs(root + "/burst");
        auto drives = [this] {
            ScanDrive d;
            d.letter = QLatin1Char('C');
            d.root = q(root);
            d.readable = true;
            return ScanDriveList{d};
        };
        watcher = std::make_unique<CWatcher>(&sink, &store, drives);
        // The service's answer to a drive watched again: a new enumeration,
        // here into a sink of its own.
        enumer = std::make_unique<CEnumer>(&enumSink, &store, &engine, drives);
        watcher->setRescanHandler([this] {
            ++rescans;
            enumer->reload();
            enumer->waitForFinished();
        });
        watcher->start();
        ASSERT_EQ(watcher->watchIds().size(), 1);
    }
    void TearDown() override
    {
        watcher->stop();
        enumer->stop();
    }

    bool added(const std::string& rel) { return sink.addedPaths().contains(q(root + rel)); }
    bool removed(const std::string& rel) { return sink.removedPaths().contains(q(root + rel)); }
    bool renamed(const std::string& from, const std::string& to)
    {
        return sink.renames().contains(q(root + from) + " -> " + q(root + to));
    }
    bool renamedFolder(const std::string& from, const std::string& to)
    {
        return sink.renames().contains(q(root + from) + " => " + q(root + to));
    }
    std::string p(const std::string& rel) const { return root + rel; }

    brtest::TempDir t;
    std::string root;
    brtest::RecordingSink sink;
    brtest::FakeStore store{QStringList{".txt"}};
    std::unique_ptr<CWatcher> watcher;
    FakeEverythingEngine engine;  // not running: the enumerator scans itself
    brtest::RecordingSink enumSink;
    std::unique_ptr<CEnumer> enumer;
    int rescans = 0;
};

TEST_F(Watcher, CreateModifyRenameAndDeleteOfAFile)
{
    ASSERT_TRUE(brtest::writeFile(p("/a.txt"), "hello world"));
    EXPECT_TRUE(waitUntil([&] { return added("/a.txt"); }));
    for (const auto& a : sink.added) {
        EXPECT_EQ(a.ext, QStringLiteral("txt"));
        EXPECT_GT(a.time, 1600000000);
    }
    ASSERT_EQ(std::rename(p("/a.txt").c_str(), p("/b.txt").c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return renamed("/a.txt", "/b.txt"); }));
    ASSERT_EQ(::unlink(p("/b.txt").c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return removed("/b.txt"); }));
    ASSERT_TRUE(brtest::writeFile(p("/b.txt"), "again"));
    sink.clear();
    // A write that keeps the file open is noticed too.
    FILE* f = std::fopen(p("/b.txt").c_str(), "ab");
    ASSERT_TRUE(f);
    std::fputs(" more", f);
    std::fflush(f);
    EXPECT_TRUE(waitUntil([&] { return added("/b.txt"); }));
    std::fclose(f);
}

TEST_F(Watcher, FolderRenameAndNewFoldersAreFollowed)
{
    brtest::makeDirs(p("/Docs"));
    settle(200);
    ASSERT_TRUE(brtest::writeFile(p("/Docs/c.txt"), "12345"));
    EXPECT_TRUE(waitUntil([&] { return added("/Docs/c.txt"); }));
    ASSERT_EQ(std::rename(p("/Docs").c_str(), p("/Papers").c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return renamedFolder("/Docs", "/Papers"); }));
    ASSERT_TRUE(brtest::writeFile(p("/Papers/c.txt"), "123456"));
    EXPECT_TRUE(waitUntil([&] { return added("/Papers/c.txt"); }));
    // Folders made and filled at once: the files written before their
    // folder's watch existed are still reported.
    ASSERT_TRUE(brtest::writeFile(p("/n/m/z.txt"), "hello"));
    EXPECT_TRUE(waitUntil([&] { return added("/n/m/z.txt"); }));
    ASSERT_EQ(::unlink(p("/Papers/c.txt").c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return removed("/Papers/c.txt"); }));
    // A folder deleted with every folder below it watched: each file's
    // removal is told on its own (and the folder's gives no folder removal).
    ASSERT_EQ(::unlink(p("/n/m/z.txt").c_str()), 0);
    ASSERT_EQ(::rmdir(p("/n/m").c_str()), 0);
    ASSERT_EQ(::rmdir(p("/n").c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return removed("/n/m/z.txt"); }));

    // A folder moved in from outside the drive brings its files; one moved
    // out takes its files and its watches along, and later changes in it
    // are not seen.
    brtest::TempDir outside;
    ASSERT_TRUE(brtest::writeFile(outside.path() + "/In/deep/d.txt", "moved in"));
    ASSERT_EQ(std::rename((outside.path() + "/In").c_str(), p("/In").c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return added("/In/deep/d.txt"); }));
    ASSERT_EQ(std::rename(p("/In").c_str(), (outside.path() + "/Out").c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return sink.removedFolderPaths() == QStringList{q(p("/In"))}; }));
    settle(300);
    sink.clear();
    ASSERT_TRUE(brtest::writeFile(outside.path() + "/Out/deep/d.txt", "changed outside"));
    ASSERT_TRUE(brtest::writeFile(p("/sentinel.txt"), "last"));
    EXPECT_TRUE(waitUntil([&] { return added("/sentinel.txt"); }));
    settle(600);
    EXPECT_EQ(sink.addedPaths(), QStringList({q(p("/sentinel.txt"))}));
}

TEST_F(Watcher, SaveThroughATemporaryFileAndRenamesToUnwatchedNames)
{
    ASSERT_TRUE(brtest::writeFile(p("/doc.txt"), "first version"));
    EXPECT_TRUE(waitUntil([&] { return added("/doc.txt"); }));
    settle(600);
    sink.clear();
    // The way editors save: a new file under another name, renamed over the old.
    ASSERT_TRUE(brtest::writeFile(p("/.doc.txt.goutputstream-X1"), "second version"));
    ASSERT_EQ(std::rename(p("/.doc.txt.goutputstream-X1").c_str(), p("/doc.txt").c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return added("/doc.txt"); }));
    ASSERT_TRUE(brtest::writeFile(p("/new.tmp"), "from a temporary name"));
    ASSERT_EQ(std::rename(p("/new.tmp").c_str(), p("/new.txt").c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return added("/new.txt"); }));

    // A watched file renamed to a name that is not indexed leaves the index.
    const char* targets[] = {"/x.tmp", "/x.TEMP", "/~x.txt", "/x.bak"};
    int i = 0;
    for (const char* target : targets) {
        std::string src = "/w" + std::to_string(i++) + ".txt";
        ASSERT_TRUE(brtest::writeFile(p(src), "watched"));
        EXPECT_TRUE(waitUntil([&] { return added(src); }));
        ASSERT_EQ(std::rename(p(src).c_str(), p(target).c_str()), 0);
        EXPECT_TRUE(waitUntil([&] { return removed(src); })) << target;
    }
    EXPECT_TRUE(sink.renames().isEmpty());
}

TEST_F(Watcher, TemporaryNamesLinksPipesAndVanishedPathsGiveNothing)
{
    ASSERT_TRUE(brtest::writeFile(p("/~x.txt"), "abcdef"));
    ASSERT_EQ(::unlink(p("/~x.txt").c_str()), 0);
    ASSERT_EQ(mkfifo(p("/p.txt").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/etc/passwd", p("/l.txt").c_str()), 0);
    brtest::makeDirs(p("/dir.txt"));
    ASSERT_TRUE(brtest::writeFile(p("/notes.md"), "not indexed"));
    ASSERT_TRUE(brtest::writeFile(p("/sentinel.txt"), "last"));
    EXPECT_TRUE(waitUntil([&] { return added("/sentinel.txt"); }));
    settle();
    EXPECT_EQ(sink.addedPaths(), QStringList({q(p("/sentinel.txt"))}));
    EXPECT_TRUE(sink.removedPaths().isEmpty());
    EXPECT_TRUE(sink.renames().isEmpty());

    // A modification notice for a path that is gone stores no time.
    watcher->onModified(q(p("/gone.txt")));
    EXPECT_EQ(sink.addedPaths().size(), 1);
}

// Renames and removals are decided from the notices alone, whatever the
// disk holds by the time they are handled: paths that have moved on again,
// or are gone, still reach the indexer as the notices said, in order.
TEST_F(Watcher, RenamesAndRemovalsFollowTheNoticesNotTheDisk)
{
    CChangeListener listener(watcher.get());
    const QString dir = q(root + "/");
    struct Notice {
        const char* name;
        uint32_t action;
    };
    struct Case {
        const char* what;
        std::vector<Notice> notices;
        QStringList renames;
        QStringList removed;
    };
    const std::vector<Case> cases = {
        {"a folder renamed twice, both gone by now",
         {{"a", FW::RenamedOld | FW::FolderFlag}, {"a2", FW::RenamedNew | FW::FolderFlag},
          {"a2", FW::RenamedOld | FW::FolderFlag}, {"a3", FW::RenamedNew | FW::FolderFlag}},
         {q(root + "/a") + " => " + q(root + "/a2"), q(root + "/a2") + " => " + q(root + "/a3")},
         {}},
        {"a folder renamed to a temporary name",
         {{"docs", FW::RenamedOld | FW::FolderFlag}, {"~docs.tmp", FW::RenamedNew | FW::FolderFlag}},
         {q(root + "/docs") + " => " + q(root + "/~docs.tmp")},
         {}},
        {"a file renamed twice",
         {{"x.txt", FW::RenamedOld}, {"y.txt", FW::RenamedNew}, {"y.txt", FW::RenamedOld}, {"z.txt", FW::RenamedNew}},
         {q(root + "/x.txt") + " -> " + q(root + "/y.txt"), q(root + "/y.txt") + " -> " + q(root + "/z.txt")},
         {}},
        {"a folder named like a file deleted", {{"d.txt", FW::Delete | FW::FolderFlag}}, {}, {}},
        {"a file deleted where a folder stands now", {{"e.txt", FW::Delete}}, {}, {q(root + "/e.txt")}},
    };
    brtest::makeDirs(p("/e.txt"));
    for (const Case& c : cases) {
        sink.clear();
        for (const Notice& n : c.notices)
            listener.handleFileAction(1, dir, QString::fromUtf8(n.name), n.action);
        EXPECT_EQ(sink.renames(), c.renames) << c.what;
        EXPECT_EQ(sink.removedPaths(), c.removed) << c.what;
    }

    // A write noticed after its folder had moved on is reported once a
    // rename notice shows where the file went.
    sink.clear();
    ASSERT_TRUE(brtest::writeFile(p("/moved2/late.txt"), "written before the renames"));
    watcher->onWritten(q(p("/origin/late.txt")));
    EXPECT_TRUE(sink.addedPaths().isEmpty());
    watcher->onRenamed(q(p("/origin")), q(p("/moved")), PathKind::kFolder);
    EXPECT_TRUE(sink.addedPaths().isEmpty()) << "not there either";
    watcher->onRenamed(q(p("/moved")), q(p("/moved2")), PathKind::kFolder);
    EXPECT_EQ(sink.addedPaths(), QStringList{q(p("/moved2/late.txt"))});
}

QStringList debugLines;
void captureDebug(QtMsgType, const QMessageLogContext&, const QString& msg) { debugLines.append(msg); }

TEST_F(Watcher, UnknownActionIsOnlyLogged)
{
    CChangeListener listener(watcher.get());
    debugLines.clear();
    QtMessageHandler old = qInstallMessageHandler(captureDebug);
    listener.handleFileAction(1, q(root + "/"), QStringLiteral("a.txt"), 9);
    qInstallMessageHandler(old);
    ASSERT_EQ(debugLines.size(), 1);
    EXPECT_EQ(debugLines[0], QStringLiteral("File:  \"%1/a.txt\"  has an unknown event.").arg(q(root)));
    EXPECT_TRUE(sink.addedPaths().isEmpty());
}


// 10,000 new files while the extension list is reloaded again and again:
// every file reaches the index, either through the watch or, when the
// kernel's queue overflowed and the watch ended, through the next scan.
TEST_F(Watcher, BurstOfCreationsLosesNone)
{
    constexpr int kFiles = 10000;
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; i < kFiles; ++i)
            brtest::writeFile(p("/burst/f" + std::to_string(i) + ".txt"), "burst!");
        writing = false;
    });
    std::thread reloader([&] {
        for (int i = 0; i < 100; ++i) {
            watcher->reloadExtensions();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto distinct = [&] {
        QSet<QString> s;
        for (const QString& a : sink.addedPaths())
            s.insert(a);
        return s;
    };
    const FW::WatchID id = watcher->watchIds().first();
    waitUntil([&] { return !writing && (!watcher->fileWatcher().isActive(id) || distinct().size() >= kFiles); },
              5 * 60000);
    writer.join();
    reloader.join();
    QSet<QString> seen = distinct();
    std::printf("burst: watch %s, %d of %d files reported by notices\n",
                watcher->fileWatcher().isActive(id) ? "kept" : "ended by an overflow", int(seen.size()), kFiles);
    for (const QString& s : seen)
        EXPECT_TRUE(s.endsWith(QLatin1String(".txt")));
    if (watcher->fileWatcher().isActive(id)) {
        EXPECT_EQ(seen.size(), kFiles);
    } else {
        ScanDrive d;
        d.root = q(root);
        CVolumeScanner scanner(d);
        Collector c;
        scanner.scan(QStringLiteral(".txt"), &c);
        EXPECT_EQ(c.paths.size(), kFiles) << "after an overflow the next scan finds every file";
    }
}

}  // namespace

namespace {

// Notices left unread until the kernel's queue overflows: the drive gets a
// new watch and a new enumeration, which finds the file whose notices were
// lost; later changes arrive through the new watch.
TEST_F(Watcher, QueueOverflowWatchesAgainAndEnumeratesTheDrive)
{
    const FW::WatchID id = watcher->watchIds().first();
    // fanotify merges a file's creation, write and close into one notice;
    // inotify gives three.
    const bool fanotify = watcher->fileWatcher().kindOf(id) == QLatin1String("fanotify");
    long limit = 0;
    if (FILE* f = std::fopen(fanotify ? "/proc/sys/fs/fanotify/max_queued_events"
                                      : "/proc/sys/fs/inotify/max_queued_events",
                             "r")) {
        if (std::fscanf(f, "%ld", &limit) != 1)
            limit = 0;
        std::fclose(f);
    }
    if (limit <= 0 || limit > 100000)
        GTEST_SKIP() << "queue limit " << limit;
    const long files = (fanotify ? limit : limit / 3) + 200;
    for (long i = 0; i < files; ++i)
        ASSERT_TRUE(brtest::writeFile(p("/burst/o" + std::to_string(i) + ".txt"), "queued"));
    // Written while the queue is full: its notices are lost.
    ASSERT_TRUE(brtest::writeFile(p("/meanwhile.txt"), "lost notices"));
    EXPECT_TRUE(waitUntil([&] { return rescans > 0; }));
    EXPECT_FALSE(watcher->fileWatcher().isActive(id));
    ASSERT_EQ(watcher->watchIds().size(), 1);
    EXPECT_TRUE(watcher->fileWatcher().isActive(watcher->watchIds().first()));
    EXPECT_TRUE(waitUntil([&] { return enumSink.addedPaths().contains(q(p("/meanwhile.txt"))); }));
    sink.clear();
    ASSERT_TRUE(brtest::writeFile(p("/after.txt"), "seen by the new watch"));
    EXPECT_TRUE(waitUntil([&] { return added("/after.txt"); }));
    EXPECT_EQ(rescans, 1);
}

// A drive that lost its watch while the rescan could not run (or whose
// watch could not be armed again) gets it back with the reload command.
TEST_F(Watcher, AWatchThatEndedIsArmedAgainByTheReload)
{
    const FW::WatchID id = watcher->watchIds().first();
    // The root itself goes away: the watch ends, and cannot be armed again.
    ASSERT_EQ(::rmdir(p("/burst").c_str()), 0);
    ASSERT_EQ(::rmdir(root.c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return !watcher->fileWatcher().isActive(id); }));
    settle(200);
    EXPECT_TRUE(watcher->watchIds().isEmpty());
    EXPECT_EQ(rescans, 0);
    brtest::makeDirs(root);
    watcher->reviveWatches();
    EXPECT_TRUE(waitUntil([&] { return rescans == 1; }));
    ASSERT_EQ(watcher->watchIds().size(), 1);
    ASSERT_TRUE(brtest::writeFile(p("/back.txt"), "watched again"));
    EXPECT_TRUE(waitUntil([&] { return added("/back.txt"); }));
}

// What a notice says about the content: a write (or a save through another
// name) makes the file be read again whatever its time and size; a change
// of attributes alone leaves that to the time and size.
TEST_F(Watcher, WritesAreToldApartFromAttributeChanges)
{
    ASSERT_TRUE(brtest::writeFile(p("/w.txt"), "written"));
    EXPECT_TRUE(waitUntil([&] { return added("/w.txt"); }));
    settle(600);
    for (const auto& a : sink.addedRecords()) {
        EXPECT_TRUE(a.rewritten);
        EXPECT_EQ(a.size, 7);
    }
    sink.clear();
    ASSERT_EQ(::chmod(p("/w.txt").c_str(), 0600), 0);
    EXPECT_TRUE(waitUntil([&] { return added("/w.txt"); }));
    settle(600);
    for (const auto& a : sink.addedRecords())
        EXPECT_FALSE(a.rewritten);
    sink.clear();
    ASSERT_TRUE(brtest::writeFile(p("/.w.txt.part"), "saved again"));
    ASSERT_EQ(std::rename(p("/.w.txt.part").c_str(), p("/w.txt").c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return added("/w.txt"); }));
    const auto records = sink.addedRecords();
    ASSERT_FALSE(records.isEmpty());
    EXPECT_TRUE(records.last().rewritten);
    EXPECT_EQ(records.last().size, 11);
}

// A folder elsewhere on the file system whose files were written while the
// drive was watched (a fanotify watch then asks the kernel to keep it
// quiet), moved onto the drive with a folder inside it, whether it stays
// where it came or moves on before the notice is read: writes and attribute
// changes in it and in its inner folder are told from then on, and what it
// brought is reported where it stayed.
TEST_F(Watcher, AFolderFromElsewhereIsFollowedOnceMovedOntoTheDrive)
{
    struct Case {
        const char* name;
        const char* movedTo;  // where it goes next at once, or nullptr
    };
    for (const Case& c : {Case{"stays", nullptr}, Case{"moves", "moved-on"}}) {
        SCOPED_TRACE(c.name);
        brtest::TempDir elsewhere;
        const std::string away = elsewhere.path() + "/away";
        brtest::makeDirs(away + "/inner");
        ASSERT_TRUE(brtest::writeFile(away + "/a.txt", "written elsewhere"));
        ASSERT_TRUE(brtest::writeFile(away + "/inner/b.txt", "written elsewhere"));
        // Read after the notices of the folders elsewhere.
        ASSERT_TRUE(brtest::writeFile(p("/" + std::string(c.name) + ".txt"), "marker"));
        EXPECT_TRUE(waitUntil([&] { return added("/" + std::string(c.name) + ".txt"); }));
        const std::string there = "/" + std::string(c.name);
        ASSERT_EQ(std::rename(away.c_str(), p(there).c_str()), 0);
        std::string at = there;
        if (c.movedTo) {
            at = "/" + std::string(c.movedTo);
            ASSERT_EQ(std::rename(p(there).c_str(), p(at).c_str()), 0);
            EXPECT_TRUE(waitUntil([&] { return renamedFolder(there, at); }));
        } else {
            EXPECT_TRUE(waitUntil([&] { return added(at + "/a.txt") && added(at + "/inner/b.txt"); }));
        }
        sink.clear();
        ASSERT_TRUE(brtest::writeFile(p(at + "/c.txt"), "written on the drive"));
        ASSERT_TRUE(brtest::writeFile(p(at + "/inner/d.txt"), "written on the drive"));
        ASSERT_EQ(::chmod(p(at + "/a.txt").c_str(), 0600), 0);
        ASSERT_EQ(::chmod(p(at + "/inner/b.txt").c_str(), 0600), 0);
        EXPECT_TRUE(waitUntil([&] {
            return added(at + "/c.txt") && added(at + "/inner/d.txt") && added(at + "/a.txt") &&
                   added(at + "/inner/b.txt");
        }));
    }
}

}  // namespace
