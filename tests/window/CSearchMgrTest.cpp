#include "window/CSearchMgr.h"

#include "platform/kobj/fake/FakeKernelObjects.h"
#include "window/CMsgLoop.h"
#include "window/CSearch.h"
#include "window/CSearchThread.h"
#include "window/CTreeWidget.h"

#include "tests/support/DamagedPages.h"
#include "tests/window/WindowTestSupport.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>

using brtest::IndexedFile;
using brtest::keyOf;

namespace {

// Receives the relay's signals in the window's thread, as the window does.
struct Collector : QObject {
    explicit Collector(CMsgLoop* relay)
    {
        connect(relay, &CMsgLoop::msgInsertItems, this, [this](const QVector<qint64>& c) {
            for (qint64 crc : c)
                hits << crc;
        });
        connect(relay, &CMsgLoop::msgSetStatusbar, this, [this](const QString& t) { texts << t; });
        connect(relay, &CMsgLoop::msgSetStatus, this, [this](quint32 s) {
            statuses << s;
            hitsAtFinish = hits.size();
        });
        connect(relay, &CMsgLoop::msgRowCount, this, [this](const qint32& n) { counts << n; });
    }
    void reset()
    {
        hits.clear();
        texts.clear();
        statuses.clear();
        counts.clear();
        hitsAtFinish = -1;
    }
    QList<qint64> hits;
    int hitsAtFinish = -1;  // the hits received when the search finished
    QStringList texts;
    QList<quint32> statuses;
    QList<qint32> counts;
};

class SearchMgrTest : public ::testing::Test {
protected:
    SearchMgrTest()
    {
        index = inst.root + "/index";
        inst.setIndexPath(index);
        a = inst.c + "/a.txt";
        b = inst.c + "/b.pdf";
        e = inst.c + "/e.txt";
        c = inst.d + "/c.txt";
        d = inst.d + "/d.txt";
    }
    ~SearchMgrTest() override
    {
        mgr.reset();  // before the relay: the threads emit through it
        collector.reset();
        relay.reset();
    }

    void writeDrives()
    {
        brtest::writeIndexDb(index + "/C.db", {{a, "the annual report"},
                                               {b, "report 2019"},
                                               {e, "<img src=\"/dev/zero\"> a report with <b>markup</b>"}});
        brtest::writeIndexDb(index + "/D.db", {{c, "reporting on things"}, {d, "it's the %2 marker"}});
    }

    void setStatus(int8_t state, int32_t newFiles = 0)
    {
        CMemeryShare block(kobj);
        block.setState(state);
        block.setNewFiles(newFiles);
    }

    void startManager()
    {
        relay = std::make_unique<CMsgLoop>();
        collector = std::make_unique<Collector>(relay.get());
        mgr = std::make_unique<CSearchMgr>(relay.get(), kobj);
        mgr->setWaitInterval(20);
        mgr->startLoading();
    }

    void load()
    {
        startManager();
        ASSERT_TRUE(mgr->wait(60000));
        QCoreApplication::processEvents();
    }

    // Runs one search to its end and returns its hits.
    QSet<qint64> search(const QString& words, const QString& drive, const QString& type)
    {
        collector->reset();
        mgr->stopAll();
        mgr->startSearch(words, drive, type);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !collector->statuses.isEmpty(); }, 60000));
        QCoreApplication::processEvents();
        return QSet<qint64>(collector->hits.begin(), collector->hits.end());
    }

    QSet<qint64> keys(const QStringList& paths)
    {
        QSet<qint64> out;
        for (const QString& p : paths)
            out << keyOf(p);
        return out;
    }

    brtest::Installation inst;
    brplatform::FakeKernelObjects kobj;
    QString index, a, b, c, d, e;
    std::unique_ptr<CMsgLoop> relay;
    std::unique_ptr<Collector> collector;
    std::unique_ptr<CSearchMgr> mgr;
};

}  // namespace

class SearchQueries : public SearchMgrTest, public ::testing::WithParamInterface<int> {};

namespace {

// Named by file: a b e on C, c d on D.
struct Expect {
    const char* name;
    QString words, drive, type;
    const char* files;
};

const Expect kQueries[] = {
    {"prefix over every drive", "report", "*", "*", "abec"},
    {"all types spelled star dot star", "report", "*", "*.*", "abec"},
    {"one drive", "report", "D", "*", "c"},
    {"type filter", "report", "*", "pdf", "b"},
    {"several words", "annual report", "*", "*", "a"},
    {"later word not matched in ext", "report pdf", "*", "*", ""},
    {"single quote", "it's", "*", "*", "d"},
    {"double-quoted phrase", "\"annual report\" the", "*", "*", "a"},
    {"marker in the words", "%2 marker", "*", "txt", "d"},
    {"marker in the type filter", "report", "*", "%2x", ""},
    {"injection attempt", "x'; DROP TABLE file_list; --", "*", "*", ""},
    {"operator", "annual OR reporting", "*", "*", "ac"},
    {"type filter binds every alternative", "annual OR 2019", "*", "txt", "a"},
    {"type filter binds every alternative of several", "zebra OR things OR 2019", "*", "pdf", "b"},
    {"apostrophe replaced by a blank", "it s", "*", "*", "d"},
};

}  // namespace

TEST_P(SearchQueries, FindTheRightFiles)
{
    const Expect& row = kQueries[GetParam()];
    writeDrives();
    setStatus(3);
    load();
    ASSERT_EQ(mgr->drives().size(), 2);
    const QMap<char, QString> byName{{'a', a}, {'b', b}, {'c', c}, {'d', d}, {'e', e}};
    QStringList expected;
    for (const char* f = row.files; *f; ++f)
        expected << byName[*f];
    EXPECT_EQ(search(row.words, row.drive, row.type), keys(expected)) << row.name;
    // The databases are untouched whatever the words were.
    QString path;
    EXPECT_TRUE(mgr->pathOfCrc(keyOf(a), path));
    EXPECT_EQ(search("annual", "*", "*"), keys({a}));
}

INSTANTIATE_TEST_SUITE_P(Rows, SearchQueries, ::testing::Range(0, int(std::size(kQueries))),
                         [](const auto& info) {
                             QString n = QString::fromLatin1(kQueries[info.param].name);
                             return n.replace(' ', '_').replace('-', '_').toStdString();
                         });

TEST_F(SearchMgrTest, CountsAndTimesArriveThroughTheRelay)
{
    writeDrives();
    setStatus(3);
    load();
    EXPECT_EQ(collector->texts.last(), "Load all index database successful.");
    EXPECT_TRUE(collector->texts.contains("Loading drive C: index database."));
    EXPECT_TRUE(collector->texts.contains("Load drive D: index database successful."));

    search("report", "*", "*");
    QList<qint32> counts = collector->counts;
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (QList<qint32>{1, 3}));
    EXPECT_EQ(collector->statuses, QList<quint32>{0});
    ASSERT_GE(collector->texts.size(), 3);
    EXPECT_EQ(collector->texts.first(), "Searching...");
    // The listing text only once both drives reported, the finish text last.
    EXPECT_EQ(collector->texts.filter("listing...").size(), 1);
    EXPECT_TRUE(collector->texts[1].startsWith("Get 4 file(s) in ")) << collector->texts[1].toStdString();
    EXPECT_TRUE(collector->texts.last().startsWith("Get 4 file(s) in "));
    EXPECT_TRUE(collector->texts.last().endsWith(" s, search finish."));

    // One drive: its count and its finish update the texts at once.
    search("report", "C:", "*");
    EXPECT_EQ(collector->counts, QList<qint32>{3});
    EXPECT_TRUE(collector->texts.last().startsWith("Get 3 file(s) in "));

    // A drive without a loaded database names its root as the chooser
    // shows it.
    const std::pair<const char*, const char*> missing[] = {
        {"E: /media/x", "Drive E (/media/x) does not exist."},
        {"E: /media/my disk", "Drive E (/media/my disk) does not exist."},
        {"E", "Drive E does not exist."},
    };
    for (const auto& [drive, text] : missing) {
        collector->reset();
        mgr->startSearch("report", drive, "*");
        EXPECT_TRUE(QTest::qWaitFor([&] { return collector->texts.contains(text); }, 60000))
            << drive << ": " << collector->texts.join('|').toStdString();
    }
}

TEST(SearchMgrTexts, ElapsedAndListingFormats)
{
    const struct {
        qint64 ms;
        const char* shown;
    } rows[] = {{5000, "2.5"}, {4000, "4"}, {4001, "2"}, {1234, "1.234"}, {0, "0"}};
    for (const auto& r : rows)
        EXPECT_EQ(CSearchMgr::finishText(7, CSearchMgr::reportedElapsed(r.ms)),
                  QString("Get 7 file(s) in %1 s, search finish.").arg(r.shown))
            << r.ms;
    // While hits wait for the user to scroll, and with drives left out.
    EXPECT_EQ(CSearchMgr::finishText(20000, 400, QString(), 10050),
              "Get 20000 file(s) in 0.4 s, 10050 listed, scroll for more.");
    EXPECT_EQ(CSearchMgr::finishText(20000, 400, "C", 10050),
              "Get 20000 file(s) in 0.4 s, 10050 listed, scroll for more; the index of drive C is damaged, its "
              "results are incomplete.");
    EXPECT_EQ(CSearchMgr::finishText(3, 1000, QString(), -1, {"drive E has no index yet", "the folder of drive F (/f) is gone"}),
              "Get 3 file(s) in 1 s, search finish. Not searched: drive E has no index yet; the folder of drive F (/f) "
              "is gone.");
    EXPECT_EQ(CSearchMgr::listingText(10000, 1000), "Get 10000 file(s) in 1 s, listing...");
    EXPECT_EQ(CSearchMgr::listingText(10001, 1000),
              "Get 10001 file(s) in 1 s, listing... (It may take awhile due to too many files)");
}

TEST_F(SearchMgrTest, KeysResolveToTheLowerDriveThenByQuery)
{
    writeDrives();
    // D also lists a.txt's key, under another path.
    brtest::execOn(index + "/D.db",
                   QString("INSERT INTO file_list (crc, last_index_time, path) VALUES (%1, 0, '/elsewhere');")
                       .arg(keyOf(a)));
    setStatus(3);
    load();
    QString path;
    ASSERT_TRUE(mgr->pathOfCrc(keyOf(a), path));
    EXPECT_EQ(path, a);
    // Written after the loading: found by the query on D.
    brtest::execOn(index + "/D.db", "INSERT INTO file_list (crc, last_index_time, path) VALUES (4242, 0, '/late');");
    ASSERT_TRUE(mgr->pathOfCrc(4242, path));
    EXPECT_EQ(path, "/late");
    EXPECT_FALSE(mgr->pathOfCrc(4343, path));
}

TEST_F(SearchMgrTest, SnippetIsTheFilesPassageEscaped)
{
    writeDrives();
    setStatus(3);
    load();
    QString snippet;
    ASSERT_TRUE(mgr->snippetOf(keyOf(e), "report", snippet));
    EXPECT_TRUE(snippet.contains("&lt;img src=&quot;/dev/zero&quot;&gt;")) << snippet.toStdString();
    EXPECT_TRUE(snippet.contains("<b><font color=\"#0000FF\">report</font></b>")) << snippet.toStdString();
    EXPECT_TRUE(snippet.contains("&lt;b&gt;markup&lt;/b&gt;"));
    EXPECT_FALSE(snippet.contains("<img"));

    ASSERT_TRUE(mgr->snippetOf(keyOf(a), "annual", snippet));
    EXPECT_TRUE(snippet.contains("<b><font color=\"#0000FF\">annual</font></b> report")) << snippet.toStdString();
    snippet.clear();
    EXPECT_FALSE(mgr->snippetOf(keyOf(a), "reporting", snippet));
    EXPECT_FALSE(mgr->snippetOf(99, "annual", snippet));
    // An alternative that only another file holds gives no snippet of a.
    EXPECT_FALSE(mgr->snippetOf(keyOf(a), "zebra OR 2019", snippet)) << snippet.toStdString();
    ASSERT_TRUE(mgr->snippetOf(keyOf(b), "zebra OR 2019", snippet));
    EXPECT_TRUE(snippet.contains("<b><font color=\"#0000FF\">2019</font></b>")) << snippet.toStdString();
}

TEST_F(SearchMgrTest, DatabasesComeFromIndexPathAndBadOnesAreSkipped)
{
    // Only C in IndexPath, a D written with another key; a copy of C in the
    // application folder must not be the one read.
    brtest::writeIndexDb(index + "/C.db", {{a, "annual"}});
    brtest::writeIndexDb(index + "/D.db", {{c, "reporting"}}, "another key");
    brtest::writeIndexDb(inst.app + "/C.db", {{b, "annual"}});
    setStatus(3);
    load();
    EXPECT_EQ(mgr->drives().keys(), QList<QChar>{QChar('C')});
    EXPECT_TRUE(collector->texts.contains("Loading drive D: index database."));
    EXPECT_FALSE(collector->texts.contains("Load drive D: index database successful."));
    EXPECT_EQ(search("annual", "*", "*"), keys({a}));
}

// The service builds a drive's index again (damaged, or of older word
// rules) by making the new one beside it and moving it into place: the
// window, which loaded the old one, searches the new one from its next
// search on, and lists its files, of which the old one knew nothing.
TEST_F(SearchMgrTest, AnIndexBuiltAgainUnderTheWindowIsSearchedWhole)
{
    brtest::writeIndexDb(index + "/C.db", {{a, "annual report"}});
    setStatus(3);
    load();
    ASSERT_EQ(search("annual", "*", "*"), keys({a}));

    brtest::writeIndexDb(index + "/C.db-new", {{e, "annual figures"}, {b, "annual plans"}});
    ASSERT_EQ(::rename(QFile::encodeName(index + "/C.db-new").constData(), QFile::encodeName(index + "/C.db").constData()), 0);
    EXPECT_EQ(search("annual", "*", "*"), keys({e, b}));
    ASSERT_FALSE(collector->texts.isEmpty());
    // Nothing of damage or of a failed open: D has no index here.
    const QRegularExpression finish("^Get 2 file\\(s\\) in [0-9.]+ s, search finish\\. Not searched: drive D has no "
                                    "index yet\\.$");
    EXPECT_TRUE(finish.match(collector->texts.last()).hasMatch()) << collector->texts.last().toStdString();
}

// A database planted in an IndexPath that others may write in would show
// the window an index of theirs: it reads the one the service writes in the
// application folder instead.
TEST_F(SearchMgrTest, AnIndexPathOthersMayWriteInIsPassedOverForTheApplicationFolder)
{
    inst.setIndexPath(index);
    ::chmod(QFile::encodeName(index).constData(), 0777);
    brtest::writeIndexDb(index + "/C.db", {{b, "annual"}});
    brtest::writeIndexDb(inst.app + "/C.db", {{a, "annual"}});
    setStatus(3);
    load();
    EXPECT_EQ(mgr->drives().keys(), QList<QChar>{QChar('C')});
    EXPECT_EQ(search("annual", "*", "*"), keys({a}));
}

namespace {

struct SignRow {
    const char* name;
    int8_t state;
    int32_t newFiles;
    bool log;
    const char* finalText;
};

const char kBusyText[] =
    "Load all index database successful. But some files are still being processed and your search results may "
    "be temporarily incomplete.";

const SignRow kSigns[] = {
    {"files queued", 0, 1, false, "Load all index database successful."},
    {"queues empty", 3, 0, false, "Load all index database successful."},
    {"indexing", 4, 0, false, kBusyText},
    {"a log line", 0, 0, true, "Load all index database successful."},
};

}  // namespace

class StartUpSigns : public SearchMgrTest, public ::testing::WithParamInterface<SignRow> {};

TEST_P(StartUpSigns, EndTheWait)
{
    writeDrives();
    setStatus(GetParam().state, GetParam().newFiles);
    if (GetParam().log)
        addLog("Failed to open: /x.");
    load();
    EXPECT_FALSE(collector->texts.contains("Full-Text Search Enging is starting, please wait a moment..."));
    EXPECT_EQ(collector->texts.last(), GetParam().finalText);
    EXPECT_EQ(mgr->drives().size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Rows, StartUpSigns, ::testing::ValuesIn(kSigns), [](const auto& info) {
    return QString::fromLatin1(info.param.name).replace(' ', '_').toStdString();
});

TEST_F(SearchMgrTest, WaitsForTheServiceThenLoads)
{
    writeDrives();
    startManager();
    ASSERT_FALSE(mgr->wait(300));
    QCoreApplication::processEvents();
    EXPECT_GE(collector->texts.count("Full-Text Search Enging is starting, please wait a moment..."), 2);
    setStatus(3);  // a restart with nothing new: only the state byte is set
    ASSERT_TRUE(mgr->wait(5000));
    EXPECT_EQ(mgr->drives().size(), 2);
}

namespace {

// The service manager's report while the status block shows no sign.
struct ManagerRow {
    const char* name;
    int8_t state;        // status byte set before the start
    quint32 reported;    // the manager's state
    int limitMs;         // the start limit
    CSearchMgr::StartFailure failure;
};

const ManagerRow kManagerRows[] = {
    {"reported stopped", 0, ServiceState::kStopped, 600000, CSearchMgr::ServiceStopped},
    {"start pending past the limit", 0, ServiceState::kStartPending, 300, CSearchMgr::StartTimedOut},
    {"running past the limit", 0, ServiceState::kRunning, 300, CSearchMgr::StartTimedOut},
    {"manager unreachable past the limit", 0, ServiceState::kUnknown, 300, CSearchMgr::StartTimedOut},
    // A sign wins over a stop: the service ran and wrote its block.
    {"stopped after writing its block", 3, ServiceState::kStopped, 600000, CSearchMgr::NoFailure},
};

}  // namespace

class ManagerReport : public SearchMgrTest, public ::testing::WithParamInterface<ManagerRow> {};

TEST_P(ManagerReport, EndsTheWaitAndTheDatabasesLoad)
{
    const ManagerRow& row = GetParam();
    writeDrives();
    setStatus(row.state);
    relay = std::make_unique<CMsgLoop>();
    collector = std::make_unique<Collector>(relay.get());
    mgr = std::make_unique<CSearchMgr>(relay.get(), kobj);
    mgr->setWaitInterval(20);
    mgr->setStartLimit(row.limitMs);
    std::atomic<int> asked{0};
    mgr->setServiceProbe([&] {
        ++asked;
        ServiceState s;
        s.state = row.reported;
        s.exitCode = row.reported == ServiceState::kStopped ? 1053 : 0;
        return s;
    });
    mgr->startLoading();
    ASSERT_TRUE(mgr->wait(20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(mgr->startFailure(), row.failure);
    if (row.failure != CSearchMgr::NoFailure) {
        EXPECT_GT(asked.load(), 0);
        EXPECT_EQ(mgr->failedState().state, row.reported);
        EXPECT_EQ(mgr->failedState().exitCode, row.reported == ServiceState::kStopped ? 1053u : 0u);
    }
    // The window works over the databases that exist.
    EXPECT_EQ(mgr->drives().size(), 2);
    EXPECT_EQ(collector->texts.last(), "Load all index database successful.");
    EXPECT_EQ(search("annual", "*", "*"), keys({a}));
}

INSTANTIATE_TEST_SUITE_P(Rows, ManagerReport, ::testing::ValuesIn(kManagerRows), [](const auto& info) {
    return QString::fromLatin1(info.param.name).replace(' ', '_').toStdString();
});

TEST_F(SearchMgrTest, WaitWithoutSignsGoesOnWhileTheServiceStarts)
{
    writeDrives();
    relay = std::make_unique<CMsgLoop>();
    collector = std::make_unique<Collector>(relay.get());
    mgr = std::make_unique<CSearchMgr>(relay.get(), kobj);
    mgr->setWaitInterval(20);
    mgr->setServiceProbe([] {
        ServiceState s;
        s.state = ServiceState::kStartPending;
        return s;
    });
    mgr->startLoading();
    ASSERT_FALSE(mgr->wait(500));
    setStatus(4);
    ASSERT_TRUE(mgr->wait(60000));
    EXPECT_EQ(mgr->startFailure(), CSearchMgr::NoFailure);
    EXPECT_EQ(mgr->drives().size(), 2);
}

// The window closed while the service has not started yet: the wait ends
// at once, not at its next look at the service, and no index is loaded.
TEST_F(SearchMgrTest, ExitDuringTheWaitEndsIt)
{
    writeDrives();
    constexpr int kLookEveryMs = 60000;
    relay = std::make_unique<CMsgLoop>();
    collector = std::make_unique<Collector>(relay.get());
    mgr = std::make_unique<CSearchMgr>(relay.get(), kobj);
    mgr->setWaitInterval(kLookEveryMs);
    mgr->setStartLimit(10 * kLookEveryMs);
    mgr->startLoading();
    const QString waiting = QStringLiteral("Full-Text Search Enging is starting, please wait a moment...");
    ASSERT_TRUE(QTest::qWaitFor([&] { return collector->texts.contains(waiting); }, 60000));
    QElapsedTimer closing;
    closing.start();
    mgr.reset();
    // Half the pause: far above an exit that ends the wait, far below one
    // that sleeps until the manager looks again.
    EXPECT_LT(closing.elapsed(), kLookEveryMs / 2) << "the exit waited for the next look at the service";
    QCoreApplication::processEvents();
    EXPECT_EQ(collector->texts.filter(QStringLiteral("Loading drive")), QStringList());
}

namespace {

// n files, not written, that all match "common".
std::vector<IndexedFile> commonFiles(const QString& folder, int n)
{
    std::vector<IndexedFile> files;
    for (int i = 0; i < n; ++i)
        files.push_back({QString("%1/f%2.txt").arg(folder).arg(i), "common words everywhere"});
    return files;
}

// Many files that all match "common", and one that matches "unique".
std::vector<IndexedFile> manyFiles(const QString& folder, int n, QString& uniquePath)
{
    std::vector<IndexedFile> files = commonFiles(folder, n);
    for (const IndexedFile& f : files)
        brtest::writeFile(f.path);
    uniquePath = folder + "/u.txt";
    brtest::writeFile(uniquePath);
    files.push_back({uniquePath, "unique"});
    return files;
}

}  // namespace

TEST_F(SearchMgrTest, ASecondSearchShowsOnlyItsOwnHits)
{
    QString unique;
    brtest::writeIndexDb(index + "/C.db", manyFiles(inst.c, 3000, unique));
    setStatus(3);
    load();
    CTreeWidget list;
    list.setSearchMgr(mgr.get());
    list.flushTimer()->stop();
    QObject::connect(relay.get(), &CMsgLoop::msgInsertItems, &list, &CTreeWidget::OnAddHits);
    std::atomic<int> posted{0};
    QObject::connect(relay.get(), &CMsgLoop::msgInsertItems, [&posted](const QVector<qint64>& c) { posted += c.size(); });

    mgr->startSearch("common", "*", "*");
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted.load() > 0; }, 60000));
    QThread::msleep(100);  // the window's pause: hits keep being posted
    mgr->stopAll();
    QThread::msleep(100);
    // What the first search posted before it stopped (its finish too, when
    // it ended on a loaded machine before the stop) arrives now, not as the
    // second search's.
    QCoreApplication::processEvents();
    list.clearResults();
    collector->reset();
    mgr->startSearch("unique", "*", "*");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !collector->statuses.isEmpty(); }, 60000));
    QCoreApplication::processEvents();
    list.finishListing();
    ASSERT_EQ(list.topLevelItemCount(), 1);
    EXPECT_EQ(list.topLevelItem(0)->data(0, CTreeWidget::kCrcRole).toLongLong(), keyOf(unique));

    // The cancelled thread is released by the reaping timer.
    CSearch* drive = mgr->drives().value(QChar('C'));
    EXPECT_TRUE(QTest::qWaitFor([&] { return drive->abandonedCount() == 0; }, 60000));
}

TEST_F(SearchMgrTest, ExitInterruptsAndWaitsForRunningSearches)
{
    QString unique;
    brtest::writeIndexDb(index + "/C.db", manyFiles(inst.c, 3000, unique));
    setStatus(3);
    load();
    std::atomic<int> posted{0};
    QObject::connect(relay.get(), &CMsgLoop::msgInsertItems, [&posted](const QVector<qint64>& c) { posted += c.size(); });
    mgr->startSearch("common", "*", "*");
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted.load() > 0; }, 60000));
    mgr->stopAll();
    mgr->startSearch("common", "*", "*");
    mgr.reset();
    const int after = posted.load();
    relay.reset();  // nothing may emit through it any more
    QThread::msleep(50);
    EXPECT_EQ(posted.load(), after);
}

TEST(CMsgLoop, DropsEmissionsOfAnOlderGeneration)
{
    CMsgLoop relay;
    int hits = 0, counts = 0, finishes = 0, damaged = 0;
    QObject::connect(&relay, &CMsgLoop::msgInsertItems, [&](const QVector<qint64>& c) { hits += c.size(); });
    QObject::connect(&relay, &CMsgLoop::msgIndexDamaged, [&](QChar, qint32) { ++damaged; });
    QObject::connect(&relay, &CMsgLoop::msgRowCount, [&](const qint32&) { ++counts; });
    QObject::connect(&relay, &CMsgLoop::msgSingleSearchFinish, [&] { ++finishes; });
    const quint64 first = relay.beginGeneration();
    EXPECT_TRUE(relay.emitInsertItems({1}, first));
    const quint64 second = relay.beginGeneration();
    EXPECT_FALSE(relay.emitInsertItems({2}, first));
    EXPECT_FALSE(relay.emitRowCount(0, first));
    EXPECT_FALSE(relay.emitSingleSearchFinish(first));
    EXPECT_FALSE(relay.emitIndexDamaged('D', 5, first));
    EXPECT_TRUE(relay.emitRowCount(3, second));
    EXPECT_TRUE(relay.emitIndexDamaged('D', 5, second));
    EXPECT_TRUE(relay.emitSingleSearchFinish(second));
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(counts, 1);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(damaged, 1);
}

namespace {

// What is damaged in a drive's index: nothing, the full-text index that the
// count reads, or one page in the middle of the rows that the listing reads.
enum class Damage { None, Words, Hits };

struct DamageRow {
    const char* name;
    Damage c, d;
    const char* words;
    const char* drive;
    const char* finish;  // what follows the count and the time
};

const char kComplete[] = " s, search finish.";

const DamageRow kDamageRows[] = {
    {"sound drives", Damage::None, Damage::None, "common", "*", kComplete},
    {"malformed query", Damage::None, Damage::None, "\"common", "*", kComplete},
    {"damaged words on one drive", Damage::None, Damage::Words, "common", "*",
     " s; the index of drive D is damaged, its results are incomplete."},
    {"damaged hits on one drive", Damage::None, Damage::Hits, "common", "*",
     " s; the index of drive D is damaged, its results are incomplete."},
    {"damaged drive searched alone", Damage::None, Damage::Hits, "common", "D: /d",
     " s; the index of drive D is damaged, its results are incomplete."},
    {"both drives damaged", Damage::Hits, Damage::Words, "common", "*",
     " s; the indexes of drives C, D are damaged, their results are incomplete."},
};

void PrintTo(const DamageRow& row, std::ostream* os) { *os << row.name; }

void damage(const QString& db, Damage what)
{
    if (what == Damage::Words) {
        brtest::damagePages(db, brtest::pagesOf(db, "indexer_segments") + brtest::pagesOf(db, "indexer_segdir"));
    } else if (what == Damage::Hits) {
        const QList<int> leaves = brtest::pagesOf(db, "indexer_content", "leaf");
        ASSERT_GE(leaves.size(), 4);
        brtest::damagePages(db, {leaves[leaves.size() / 2]});
    }
}

}  // namespace

class DamagedIndexes : public SearchMgrTest, public ::testing::WithParamInterface<DamageRow> {};

TEST_P(DamagedIndexes, AreNamedWhenTheSearchFinishes)
{
    const DamageRow& row = GetParam();
    constexpr int kPerDrive = 3000;
    const std::vector<IndexedFile> onC = commonFiles(inst.c, kPerDrive), onD = commonFiles(inst.d, kPerDrive);
    brtest::writeIndexDb(index + "/C.db", onC);
    brtest::writeIndexDb(index + "/D.db", onD);
    damage(index + "/C.db", row.c);
    damage(index + "/D.db", row.d);
    setStatus(3);
    load();
    ASSERT_EQ(mgr->drives().size(), 2);  // the path lists are sound

    const QSet<qint64> hits = search(row.words, row.drive, "*");
    const bool all = QString(row.drive) == "*";
    // One count per drive searched, and the finish after the last hit.
    EXPECT_EQ(collector->counts.size(), all ? 2 : 1);
    EXPECT_EQ(collector->statuses, QList<quint32>{0});
    EXPECT_EQ(collector->hitsAtFinish, collector->hits.size());

    // A sound drive lists every hit, damaged words none, a damaged page of
    // the rows those before it.
    const bool malformed = QString(row.words) != "common";
    const auto listed = [&](const std::vector<IndexedFile>& files) {
        int n = 0;
        for (const IndexedFile& f : files)
            n += hits.contains(keyOf(f.path));
        return n;
    };
    const auto expectListed = [&](const std::vector<IndexedFile>& files, Damage d, bool searched, const char* on) {
        const int n = listed(files);
        if (!searched || malformed || d == Damage::Words)
            EXPECT_EQ(n, 0) << on;
        else if (d == Damage::None)
            EXPECT_EQ(n, kPerDrive) << on;
        else
            EXPECT_TRUE(n > 0 && n < kPerDrive) << on << ": " << n;
    };
    expectListed(onC, row.c, all, "C");
    expectListed(onD, row.d, true, "D");

    // The count is that of the listed hits.
    const QString prefix = QString("Get %1 file(s) in ").arg(hits.size());
    const QRegularExpression finish("^" + QRegularExpression::escape(prefix) + "[0-9.]+" +
                                    QRegularExpression::escape(row.finish) + "$");
    ASSERT_FALSE(collector->texts.isEmpty());
    EXPECT_TRUE(finish.match(collector->texts.last()).hasMatch()) << collector->texts.last().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedIndexes, ::testing::ValuesIn(kDamageRows), [](const auto& info) {
    return QString::fromLatin1(info.param.name).replace(' ', '_').toStdString();
});

// Run as another user by the test below (BR_WINDOW_TEST_OTHER_USER names
// the file for its report): the loading over an installation that user may
// look into but whose drive C index only its owner may read.
TEST(ChildAsOtherUser, LoadsWhatItMayRead)
{
    const QByteArray report = qgetenv("BR_WINDOW_TEST_OTHER_USER");
    if (report.isEmpty())
        GTEST_SKIP() << "run by AnIndexOnlyItsOwnerMayReadIsNamed";
    brplatform::FakeKernelObjects kobj;
    CMemeryShare(kobj).setState(3);
    CMsgLoop relay;
    CSearchMgr mgr(&relay, kobj);
    mgr.startLoading();
    ASSERT_TRUE(mgr.wait(60000));
    QFile out(QString::fromUtf8(report));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(mgr.loadSummary().toUtf8());
}

TEST_F(SearchMgrTest, AnIndexOnlyItsOwnerMayReadIsNamed)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the window as another user";
    const struct passwd* nobody = getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody to run the window as";
    const uid_t otherUid = nobody->pw_uid;
    const gid_t otherGid = nobody->pw_gid;
    inst.setIndexPath(inst.app);
    brtest::writeIndexDb(inst.app + "/C.db", {{a, "the annual report"}});
    brtest::writeIndexDb(inst.app + "/D.db", {{c, "reporting on things"}});
    // Another user may enter the folders and read the settings and D's
    // index, but not C's.
    for (const QString& folder : {inst.root, inst.app})
        QFile::setPermissions(folder, QFile::Permissions(0x7755));
    for (const QString& file : {inst.app + "/config.db", inst.app + "/D.db", inst.app + "/log.db"})
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QFile::setPermissions(inst.app + "/C.db", QFile::ReadOwner | QFile::WriteOwner);
    const QString report = inst.root + "/out/report";
    QDir().mkpath(inst.root + "/out");
    chmod(QFile::encodeName(inst.root + "/out").constData(), 0777);

    // The test program may lie in a folder only its owner may enter (a
    // clone below /root): the other user starts it from a descriptor opened
    // here, and in a folder it may enter.
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    const int programFd = open(program.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(programFd, 0) << program.constData();
    const QByteArray filter = "--gtest_filter=ChildAsOtherUser.LoadsWhatItMayRead";
    const QByteArray variable = "BR_WINDOW_TEST_OTHER_USER=" + report.toUtf8();
    const pid_t pid = fork();
    if (pid == 0) {
        putenv(const_cast<char*>(variable.constData()));
        if (setgroups(0, nullptr) != 0 || setgid(otherGid) != 0 || setuid(otherUid) != 0 ||
            chdir("/") != 0)
            _exit(126);
        char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(filter.constData()), nullptr};
        fexecve(programFd, argv, environ);
        _exit(127);
    }
    close(programFd);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    QFile out(report);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(out.readAll()),
              "Index databases loaded: D. Not loaded: no permission to read the index of drive C.");
}
