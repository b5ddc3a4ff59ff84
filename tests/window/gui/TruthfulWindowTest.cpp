// What the window says and lists is true at the edges: a result larger than
// the list's deferral threshold is listed whole and in order, an index that
// did not load or a drive whose folder is gone is named, the service's state
// is shown, failed desktop calls are reported and queries FTS would read
// otherwise are cleaned or refused. Driven as a user would, through the
// keyboard, the mouse and the menus of the real window.
#include "tests/window/gui/MainWindowFixture.h"

#include "store/Utilities.h"
#include "support/sqlite/CppSQLite3DB.h"
#include "window/ProductInfo.h"

#include <QAction>
#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTreeWidget>
#include <QWheelEvent>
#include <csignal>
#include <sys/stat.h>
#include <utime.h>

using brtest::MainWindowTest;

namespace {

// Enough hits past the deferral threshold for several loads of deferred
// ones; more would only add work, under load too.
constexpr int kHits = 14000;
constexpr int kFolders = 5;

// The paths of the rows, in the order shown.
QStringList rowPaths(QTreeWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << CTreeWidget::rowFullPath(list->topLevelItem(i));
    return out;
}

class LargeResultTest : public MainWindowTest {
protected:
    // 14,000 files on C sharing a word, of sizes from bytes to megabytes
    // (sparse) and times spread over years, in a few folders; names in
    // mixed letter case.
    void makeHits()
    {
        std::vector<brtest::IndexedFile> files;
        const qint64 base = QDateTime(QDate(2020, 6, 1), QTime(12, 0)).toSecsSinceEpoch();
        for (int i = 0; i < kHits; ++i) {
            const QString name = (i % 3 ? QStringLiteral("note%1.txt") : QStringLiteral("Note%1.TXT")).arg(i);
            const QString path = QStringLiteral("%1/f%2/%3").arg(inst.c).arg(i % kFolders).arg(name);
            if (i < kFolders)
                QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.resize(qint64(i) * 7919 % 100003 * 97);
            f.close();
            const qint64 when = base - (qint64(i) * 104729 % kHits) * 3600;
            struct utimbuf times = {time_t(when), time_t(when)};
            utime(QFile::encodeName(path).constData(), &times);
            files.push_back({path, QStringLiteral("shared words of note %1").arg(i)});
            all << path;
        }
        brtest::writeIndexDb(index + "/C.db", files);
        std::sort(all.begin(), all.end());
    }

    // A fresh search for the shared word: the list is emptied first.
    void searchHits()
    {
        window->queryBox()->lineEdit()->setText(QString());
        QCoreApplication::processEvents();
        search("shared");
        ASSERT_EQ(window->results()->deferredCount() + window->results()->topLevelItemCount(), kHits);
    }

    void expectEveryHitOnce(QStringList paths) const
    {
        ASSERT_EQ(paths.size(), kHits);
        paths.sort();
        EXPECT_EQ(paths, all);
    }

    // What a column orders by, read once per file and compared with one
    // collator, so that checking an order of many hits costs no more than
    // the window's own ordering.
    struct Shown {
        QString name, folder;
        qint64 modified = 0;  // seconds since the epoch: the order of instants
        qint64 size = 0;
    };

    static std::vector<Shown> shownFacts(const QStringList& paths)
    {
        std::vector<Shown> out;
        out.reserve(size_t(paths.size()));
        for (const QString& path : paths) {
            const QFileInfo info(path);
            struct stat st {};
            EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
            out.push_back({info.fileName(), info.path(), qint64(st.st_mtime), qint64(st.st_size)});
        }
        return out;
    }

    // Whether x comes before y or with it in column, order ascending.
    static bool inOrder(const QCollator& collator, const Shown& x, const Shown& y, int column)
    {
        switch (column) {
        case 0:
            return collator.compare(x.name, y.name) <= 0;
        case 1:
            return collator.compare(x.folder, y.folder) <= 0;
        case 3:
            return x.modified <= y.modified;
        case 4:
            return x.size <= y.size;
        default:
            return true;  // one type for all: the order is the path's
        }
    }

    void expectSorted(const QStringList& paths, int column, Qt::SortOrder order) const
    {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        const std::vector<Shown> facts = shownFacts(paths);
        int wrong = 0;
        for (size_t i = 1; i < facts.size(); ++i) {
            const bool ok = order == Qt::AscendingOrder ? inOrder(collator, facts[i - 1], facts[i], column)
                                                        : inOrder(collator, facts[i], facts[i - 1], column);
            if (!ok && ++wrong <= 3)
                ADD_FAILURE() << "column " << column << " at " << i << ": " << paths[int(i) - 1].toStdString()
                              << " before " << paths[int(i)].toStdString();
        }
        EXPECT_EQ(wrong, 0);
    }

    void clickHeader(int column)
    {
        QHeaderView* header = window->results()->header();
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
        QCoreApplication::processEvents();
    }

    QString status() const { return window->statusBar()->currentMessage(); }

    QStringList all;
};

}  // namespace

// A result above the deferral threshold: what the status says while hits
// wait, every hit reachable by the scroll bar, the wheel, Page Down and End,
// every column sorting all of them (sizes by bytes, times by time), and
// Select all acting on every hit.
TEST_F(LargeResultTest, EveryHitIsReachableInTheOrderShown)
{
    makeHits();
    startLoaded();
    CTreeWidget* list = window->results();
    list->resize(800, 500);

    searchHits();
    const QRegularExpression listed(QStringLiteral("^Get %1 file\\(s\\) in [0-9.e+-]+ s, (\\d+) listed, scroll for more\\.$").arg(kHits));
    QRegularExpressionMatch m = listed.match(status());
    ASSERT_TRUE(m.hasMatch()) << status().toStdString();
    EXPECT_EQ(m.captured(1).toInt(), list->topLevelItemCount());
    EXPECT_GE(list->deferredCount(), kHits - 10200);

    // The scroll bar to the end, then the wheel and Page Down at the bottom,
    // load until nothing waits; the rows already shown never move. A Page
    // Down after the last load would name its row in the status bar instead
    // of the finish, so none follows it.
    const QStringList before = rowPaths(list);
    list->setFocus();
    for (int step = 0; step < 200 && list->deferredCount() > 0; ++step) {
        QScrollBar* bar = list->verticalScrollBar();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        if (list->deferredCount() == 0)
            break;
        if (step % 2) {
            QTest::keyClick(list, Qt::Key_PageDown);
        } else {
            const QPoint at = list->viewport()->rect().center();
            QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(list->viewport(), &wheel);
        }
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(list->deferredCount(), 0);
    const QStringList scrolled = rowPaths(list);
    EXPECT_EQ(scrolled.mid(0, before.size()), before);
    expectEveryHitOnce(scrolled);
    expectSorted(scrolled, 0, list->header()->sortIndicatorOrder());
    EXPECT_TRUE(status().endsWith(" s, search finish.")) << status().toStdString();

    // Each column, chosen while hits still wait: what is shown is the head
    // of the whole order, and End lists the rest behind it.
    for (int column = 0; column < 5; ++column) {
        searchHits();
        ASSERT_GT(list->deferredCount(), 0);
        clickHeader(column);
        ASSERT_EQ(list->header()->sortIndicatorSection(), column);
        const Qt::SortOrder order = list->header()->sortIndicatorOrder();
        const QStringList head = rowPaths(list);
        ASSERT_GT(list->deferredCount(), 0);
        list->setFocus();
        QCoreApplication::processEvents();
        QTest::keyClick(list, Qt::Key_End);
        QCoreApplication::processEvents();
        EXPECT_EQ(list->deferredCount(), 0);
        const QStringList whole = rowPaths(list);
        EXPECT_EQ(whole.mid(0, head.size()), head) << "column " << column << " head " << head.size();
        expectEveryHitOnce(whole);
        expectSorted(whole, column, order);
        // The view is at the last hit.
        ASSERT_NE(list->currentItem(), nullptr);
        EXPECT_EQ(CTreeWidget::rowFullPath(list->currentItem()), whole.last())
            << "column " << column << " current at " << list->indexOfTopLevelItem(list->currentItem());
        EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    }

    // Select all (Ctrl+A) while hits wait: every hit, and Locate shows them
    // all, one call per folder.
    searchHits();
    ASSERT_GT(list->deferredCount(), 0);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    expectEveryHitOnce(window->selectedPaths());
    QAction* locate = window->menuBar()->actions()[1]->menu()->actions()[0];
    locate->trigger();
    EXPECT_EQ(desktop.shownCalls.size(), kFolders);
    expectEveryHitOnce(desktop.shown);
}

namespace {

// A journal left by a commit that was cut off: the service's connection
// writes it and the process ends before committing (the copy stands for
// the file a killed process leaves).
void leaveHotJournal(const QString& db)
{
    const QString journal = db + "-journal";
    const QString kept = db + "-kept";
    {
        CppSQLite3DB writer;
        writer.openWithKey(db.toUtf8().constData(), false, "K7%W4");
        writer.execDML("PRAGMA journal_mode=DELETE");
        // Pages enough that their journal outgrows what the connection keeps
        // back until the database is written: on disk it is then the journal
        // of a commit that had begun its writes.
        writer.execDML("CREATE TABLE IF NOT EXISTS filler(x); INSERT INTO filler WITH RECURSIVE "
                       "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) SELECT randomblob(3500) FROM n");
        // Without syncs the journal's header is complete as soon as it is
        // written, as it is after the sync that precedes a commit's writes.
        writer.execDML("PRAGMA synchronous=OFF");
        writer.execDML("BEGIN IMMEDIATE");
        writer.execDML("UPDATE file_list SET last_index_time = last_index_time + 1");
        writer.execDML("UPDATE filler SET x = randomblob(3500)");
        ASSERT_GT(QFileInfo(journal).size(), 0);
        ASSERT_TRUE(QFile::copy(journal, kept));
        writer.execDML("ROLLBACK");
    }
    ASSERT_FALSE(QFile::exists(journal));
    ASSERT_TRUE(QFile::rename(kept, journal));
}

// An index that cannot be loaded, set up before the window starts: what
// the loading's end says (status bar and one box) and what a search of
// every drive then says.
struct LoadCase {
    const char* name;
    std::function<void(const QString& index, const QString& app)> setUp;
    const char* summary;  // %C, %D: the drive roots
    const char* searchText;
    QStringList found;
};

class IndexNotLoaded : public MainWindowTest, public ::testing::WithParamInterface<LoadCase> {
protected:
    QString fill(QString text) const { return text.replace("%C", inst.c).replace("%D", inst.d); }
};

const LoadCase kLoadCases[] = {
    {"no index yet",
     [](const QString& index, const QString&) {
         QFile::remove(index + "/C.db");
         QFile::remove(index + "/D.db");
     },
     "No index database loaded: drive C has no index yet; drive D has no index yet.",
     "Nothing to search: drive C has no index yet; drive D has no index yet.", {}},
    {"damaged",
     [](const QString& index, const QString&) { brtest::writeFile(index + "/D.db", QByteArray(8192, 'x')); },
     "Index databases loaded: C. Not loaded: the index of drive D is damaged.",
     "search finish. Not searched: the index of drive D is damaged.", {"a.txt", "b.pdf", "e.txt"}},
    {"hot journal", [](const QString& index, const QString&) { leaveHotJournal(index + "/C.db"); },
     "Index databases loaded: D. Not loaded: the index of drive C is waiting for the service to finish its last "
     "commit.",
     "search finish. Not searched: the index of drive C is waiting for the service to finish its last commit.",
     {"c.txt"}},
    {"key file unusable", [](const QString&, const QString& app) { QDir().mkpath(app + "/dbkey"); },
     "No index database loaded: the index of drive C could not be opened (its key file is empty, too large or not a file); "
     "the index of drive D could not be opened (its key file is empty, too large or not a file).",
     "Nothing to search: the index of drive C could not be opened (its key file is empty, too large or not a file); the index "
     "of drive D could not be opened (its key file is empty, too large or not a file).",
     {}},
};

}  // namespace

TEST_P(IndexNotLoaded, IsNamedAndSearchesEndAtOnce)
{
    const LoadCase& lc = GetParam();
    lc.setUp(index, inst.app);
    startLoaded();
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), fill(lc.summary).toStdString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts.boxes.isEmpty(); }, 60000));
    ASSERT_EQ(prompts.boxes.size(), 1);
    EXPECT_EQ(prompts.boxes[0].title, "Index Not Loaded");
    EXPECT_EQ(prompts.boxes[0].text, fill(lc.summary));
    search("report");
    EXPECT_TRUE(window->statusBar()->currentMessage().endsWith(fill(lc.searchText)))
        << window->statusBar()->currentMessage().toStdString();
    EXPECT_EQ(shownNames(), lc.found);
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexNotLoaded, ::testing::ValuesIn(kLoadCases), brtest::CaseName());

// Once the service has rolled the journal back, the drive is loaded.
TEST_F(MainWindowTest, ADriveWaitingForTheServiceIsLoadedOnceItCanBe)
{
    leaveHotJournal(index + "/C.db");
    startLoaded();
    search("report");
    EXPECT_EQ(shownNames(), QStringList{"c.txt"});
    ASSERT_TRUE(QFile::remove(index + "/C.db-journal"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->searchManager()->drives().size() == 2; }, 60000));
    window->queryBox()->lineEdit()->setText(QString());
    search("report");
    EXPECT_EQ(shownNames(), (QStringList{"a.txt", "b.pdf", "c.txt", "e.txt"}));
}

// A drive whose folder went away after loading is named, not listed as an
// empty result.
TEST_F(MainWindowTest, ADriveWhoseFolderIsGoneSaysSo)
{
    startLoaded();
    const QString moved = inst.root + "/c-moved";
    ASSERT_TRUE(QDir().rename(inst.c, moved));
    search("report");
    EXPECT_EQ(shownNames(), QStringList{"c.txt"});
    EXPECT_TRUE(window->statusBar()->currentMessage().endsWith(
        "search finish. Not searched: the folder of drive C (" + inst.c + ") is gone."))
        << window->statusBar()->currentMessage().toStdString();
    choose(window->driveBox(), " C: " + inst.c);
    search("annual");
    EXPECT_EQ(window->statusBar()->currentMessage(), "Nothing to search: the folder of drive C (" + inst.c + ") is gone.");
    EXPECT_EQ(window->results()->topLevelItemCount(), 0);
}

// A drive whose folder is missing when the window starts (a disk not
// mounted, a folder renamed) is named in the box, the status lines and the
// finish of every search, and is searched once its folder is back.
TEST_F(MainWindowTest, ADriveWhoseFolderIsMissingAtStartIsNamedAndLoadedOnceBack)
{
    const QString away = inst.root + "/c-away";
    ASSERT_TRUE(QDir().rename(inst.c, away));
    startLoaded();
    const QString why = "the folder of drive C (" + inst.c + ") is missing: not searched";
    const QString summary = "Index databases loaded: D. Not loaded: " + why + ".";
    ASSERT_FALSE(prompts.boxes.isEmpty());
    EXPECT_EQ(prompts.boxes.last().title, "Index Not Loaded");
    EXPECT_EQ(prompts.boxes.last().text, summary);
    EXPECT_EQ(window->indexReasons()->text(), summary);
    EXPECT_EQ(window->statusBar()->currentMessage(), summary);

    search("report");
    EXPECT_EQ(shownNames(), QStringList{"c.txt"});
    EXPECT_TRUE(window->statusBar()->currentMessage().endsWith(
        "search finish. Not searched: the folder of drive C (" + inst.c + ") is missing."))
        << window->statusBar()->currentMessage().toStdString();

    ASSERT_TRUE(QDir().rename(away, inst.c));
    window->queryBox()->lineEdit()->setText(QString());
    search("report");
    EXPECT_EQ(shownNames(), (QStringList{"a.txt", "b.pdf", "c.txt", "e.txt"}));
    EXPECT_TRUE(window->statusBar()->currentMessage().endsWith("search finish."))
        << window->statusBar()->currentMessage().toStdString();
    EXPECT_EQ(window->indexReasons()->text(), "");
}

// A service that never started, over an installation without indexes: the
// box names both, and a search says at once that there is nothing to search.
TEST_F(MainWindowTest, AFailedStartWithoutIndexesNeverSearchesForEver)
{
    QFile::remove(index + "/C.db");
    QFile::remove(index + "/D.db");
    setStatus(0);
    service.running = false;
    service.reportedState = ServiceState::kStopped;
    service.exitCode = 1053;
    makeWindow(false, 600000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts.boxes.isEmpty(); }, 60000));
    ASSERT_TRUE(waitLoaded());
    ASSERT_EQ(prompts.boxes.size(), 1);
    EXPECT_EQ(prompts.boxes[0].title, "Error");
    EXPECT_TRUE(prompts.boxes[0].text.endsWith(
        "\n\nNo index database loaded: drive C has no index yet; drive D has no index yet."))
        << prompts.boxes[0].text.toStdString();
    EXPECT_NE(window->statusBar()->currentMessage(), "Load all index database successful.");
    search("report");
    EXPECT_EQ(window->statusBar()->currentMessage(),
              "Nothing to search: drive C has no index yet; drive D has no index yet.");
}

// The status bar's service field: the manager's state, and the status
// block's counts while the service indexes, refreshed as they change.
TEST_F(MainWindowTest, TheServiceFieldFollowsTheService)
{
    startLoaded();
    QLabel* field = window->serviceStatus();
    EXPECT_EQ(field->text(), QString());
    {
        CMemeryShare block(kobj);
        block.setState(4);
        block.setNewFiles(12);
        block.setInserted(34);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == "Indexing: 12 files queued, 34 rows inserted."; },
                                60000))
        << field->text().toStdString();
    service.running = false;
    service.exitCode = 1067;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return field->text() ==
                   "The indexing service stopped with exit code 1067; the index is not kept up to date. Start it "
                   "with: " + CBRGUI::serviceStartCommand();
        },
        60000))
        << field->text().toStdString();
    service.exitCode = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return field->text() == "The indexing service is stopped; the index is not kept up to date. Start it with: " +
                                        CBRGUI::serviceStartCommand();
        },
        60000))
        << field->text().toStdString();
    service.running = true;
    service.reportedState = ServiceState::kStartPending;
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == "The indexing service is starting."; }, 60000));
}

// Queries that FTS would read as syntax: nothing left, a leading NOT, a
// column mark or a start anchor.
TEST_F(MainWindowTest, QueriesThatFtsWouldMisreadAreCleanedOrRefused)
{
    startLoaded();
    search("report");
    const QStringList all = shownNames();
    ASSERT_EQ(all.size(), 4);
    const char* const nothing = "Nothing to search for: the query holds no word.";
    const char* const leadingNot =
        "A query cannot begin with NOT: NOT leaves out the files that hold the word after it, so a word to search "
        "for must come first, as in \"report NOT draft\".";
    const struct {
        const char* query;
        const char* notice;  // null: it searches
    } rows[] = {
        {"**", nothing},           {"^: ::", nothing}, {"NOT report", leadingNot},
        {"NOT", leadingNot},       {"report:", nullptr}, {"^report", nullptr},
        {"NOT a NOT b", leadingNot},
    };
    for (const auto& r : rows) {
        prompts.boxes.clear();
        const int history = window->queryBox()->count();
        window->queryBox()->lineEdit()->setText(QString());
        if (r.notice) {
            search(r.query, false);
            const QString notice = r.notice;
            ASSERT_EQ(prompts.boxes.size(), 1) << r.query;
            EXPECT_EQ(prompts.boxes[0].text, notice) << r.query;
            EXPECT_EQ(window->statusBar()->currentMessage(), notice);
            EXPECT_EQ(window->results()->topLevelItemCount(), 0) << r.query;
            EXPECT_EQ(window->queryBox()->count(), history) << r.query;
        } else {
            search(r.query);
            EXPECT_EQ(shownNames(), all) << r.query;
        }
    }
}

// A desktop that cannot open what it is asked to: xdg-open runs and fails
// (a stand-in on PATH), or is not there at all. Each action says so.
TEST_F(MainWindowTest, FailedDesktopCallsSaySo)
{
    const QString bin = inst.root + "/bin";
    QDir().mkpath(bin);
    brtest::writeFile(bin + "/xdg-open", "#!/bin/sh\nexit 3\n");
    QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH"), bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("PATH", bin.toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    realDesktop = true;
    startLoaded();
    search("annual");
    ASSERT_EQ(window->results()->topLevelItemCount(), 1);
    QTreeWidgetItem* row = window->results()->topLevelItem(0);
    QAction* locate = window->menuBar()->actions()[1]->menu()->actions()[0];
    QAction* support = window->menuBar()->actions()[3]->menu()->actions()[0];
    auto expectBox = [&](const QString& title, const QString& text) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts.boxes.isEmpty(); }, 60000)) << text.toStdString();
        EXPECT_EQ(prompts.boxes[0].title, title);
        EXPECT_EQ(prompts.boxes[0].text, text);
        prompts.boxes.clear();
    };

    window->results()->OnItemDoubleClicked(row, 0);
    expectBox("Open", "\"" + a + "\" could not be opened. No program is set to open .txt files.");
    row->setSelected(true);
    locate->trigger();
    expectBox("Locate File", "No file manager is available to show \"" + a + "\".");
    support->trigger();
    expectBox("Open", QString(brwindow::kSupportUrl) + " could not be opened. No web browser is available.");

    QFile::remove(bin + "/xdg-open");
    window->results()->OnItemDoubleClicked(row, 0);
    expectBox("Open", "\"" + a + "\" could not be opened: xdg-open (from xdg-utils) is not installed.");

    // One that works says nothing.
    brtest::writeFile(bin + "/xdg-open", "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    window->results()->OnItemDoubleClicked(row, 0);
    QTest::qWait(500);
    EXPECT_TRUE(prompts.boxes.isEmpty());
    qputenv("PATH", path);
    if (!bus.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

// A commit of the service cut off while the window runs: the search of that
// drive cannot read it, and the finish says so instead of counting 0 hits.
TEST_F(MainWindowTest, ACommitCutOffWhileTheWindowRunsIsNamedAtTheFinish)
{
    startLoaded();
    leaveHotJournal(index + "/C.db");
    search("report");
    EXPECT_EQ(shownNames(), QStringList{"c.txt"});
    EXPECT_TRUE(window->statusBar()->currentMessage().endsWith(
        "search finish. Not searched: the index of drive C is waiting for the service to finish its last commit."))
        << window->statusBar()->currentMessage().toStdString();
}

// A stopped service is described as stopped: a commit it cut off is rolled
// back when it runs again, the service line says how to start it, and a
// crash names its signal and dump.
TEST_F(MainWindowTest, AStoppedServiceIsDescribedAsStopped)
{
    leaveHotJournal(index + "/C.db");
    service.exitCode = 1067;
    service.crashSignal = SIGSEGV;
    service.crashDump = inst.app + "/BRService.dmp";
    startLoaded();
    service.running = false;
    QLabel* field = window->serviceStatus();
    const QString crashed = "The indexing service crashed with SIGSEGV (Segmentation fault); its crash dump is " +
                            inst.app + "/BRService.dmp; the index is not kept up to date. Start it with: " +
                            CBRGUI::serviceStartCommand();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->text() == crashed; }, 60000)) << field->text().toStdString();
    EXPECT_TRUE(CBRGUI::serviceStartCommand().endsWith("scmctl start BRService"));
    QLabel* reasons = window->indexReasons();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reasons->text().contains("rolled back"); }, 60000))
        << reasons->text().toStdString();
    EXPECT_EQ(reasons->text(), "Index databases loaded: D. Not loaded: the index of drive C holds a commit the "
                               "service did not finish; it is rolled back when the service runs again.");
    search("report");
    EXPECT_TRUE(window->statusBar()->currentMessage().endsWith(
        "Not searched: the index of drive C holds a commit the service did not finish; it is rolled back when the "
        "service runs again."))
        << window->statusBar()->currentMessage().toStdString();
}
