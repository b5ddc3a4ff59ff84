/*
 * Feeds search hits as keys to the result list and checks which rows appear, when, and in what
 * order. The fixture indexes real files into a database, loads a search manager from it and gives
 * that to the list, so load must run before any key is added. Keys arrive either singly through
 * OnAdd, which buffers them into batches, or in bulk through OnAddHits followed by finishListing,
 * which sorts them and builds the rows in steps. Beyond a limit, keys are deferred until scrolling
 * or an explicit request loads them. Drags and context menus are recorded by a subclass instead of
 * being run.
 */
#include "window/CTreeWidget.h"

#include "platform/desktop/fake/FakeDesktop.h"
#include "platform/kobj/fake/FakeKernelObjects.h"
#include "window/CMsgLoop.h"
#include "window/CSearchMgr.h"

#include "tests/window/WindowTestSupport.h"

#include <QCollator>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QDateTime>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVector>
#include <algorithm>

#include "window/CFileIconHelper.h"

using brtest::keyOf;

namespace {

// The list with its drag and menu seams recorded.
class RecordingList : public CTreeWidget {
public:
    QList<QList<QUrl>> drags;
    QList<QStringList> menus;

protected:
    // Recording returns at once, so no drag loop blocks the test while a mouse event is being
    // sent.
    void startFileDrag(const QList<QUrl>& urls) override { drags << urls; }
    void showContextMenu(const QPoint&, const QStringList& paths) override { menus << paths; }
};

class TreeWidgetTest : public ::testing::Test {
protected:
    ~TreeWidgetTest() override
    {
        // The manager was built with a raw pointer to the relay, so it has to go first.
        mgr.reset();
        relay.reset();
    }

    // Indexes files (made beforehand) on drive C and loads the manager.
    void load(const QStringList& paths)
    {
        std::vector<brtest::IndexedFile> files;
        for (const QString& p : paths)
            files.push_back({p, "text"});
        brtest::writeIndexDb(inst.app + "/C.db", files);
        // The state is set in the same fake that the manager receives, before loading starts.
        CMemeryShare(kobj).setState(3);
        relay = std::make_unique<CMsgLoop>();
        mgr = std::make_unique<CSearchMgr>(relay.get(), kobj);
        mgr->startLoading();
        // Loading runs apart from the test, so the list gets its manager only after the wait has
        // succeeded.
        ASSERT_TRUE(mgr->wait(20000));
        list.setSearchMgr(mgr.get());
        list.setDesktop(&desktop);
        // With the timer stopped, buffered keys become rows only when a test causes it. A periodic
        // flush would otherwise make the exact buffer counts depend on timing.
        list.flushTimer()->stop();
    }

    // Creates n files named f0.txt, f1.txt and so on, and returns their paths in creation order.
    // That differs from name order: f10.txt sorts before f2.txt.
    QStringList makeFiles(int n)
    {
        QStringList paths;
        for (int i = 0; i < n; ++i) {
            paths << QString("%1/f%2.txt").arg(inst.c).arg(i);
            brtest::writeFile(paths.back());
        }
        return paths;
    }

    brtest::Installation inst;
    brplatform::FakeKernelObjects kobj;
    brplatform::FakeDesktop desktop;
    std::unique_ptr<CMsgLoop> relay;
    std::unique_ptr<CSearchMgr> mgr;
    RecordingList list;
};

}  // namespace

TEST_F(TreeWidgetTest, RowsArriveInBatchesOf150AndOnFlush)
{
    const QStringList paths = makeFiles(300);
    load(paths);
    for (int i = 0; i < 149; ++i)
        list.OnAdd(keyOf(paths[i]));
    EXPECT_EQ(list.topLevelItemCount(), 0);
    EXPECT_EQ(list.bufferedCount(), 149);
    // The 150th key completes the batch, so the whole buffer turns into rows and starts again at
    // zero.
    list.OnAdd(keyOf(paths[149]));
    EXPECT_EQ(list.topLevelItemCount(), 150);
    EXPECT_EQ(list.bufferedCount(), 0);
    for (int i = 150; i < 299; ++i)
        list.OnAdd(keyOf(paths[i]));
    EXPECT_EQ(list.topLevelItemCount(), 150);
    // The second batch holds only 149 keys, one short of flushing by itself. OnShow adds them
    // anyway, giving 150 + 149 = 299.
    list.OnShow();
    EXPECT_EQ(list.topLevelItemCount(), 299);

    // The timer flushes too.
    list.OnAdd(keyOf(paths[299]));
    // The interval is shortened so that the test need not wait for the real one, which is checked
    // separately below.
    list.flushTimer()->setInterval(50);
    list.flushTimer()->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.topLevelItemCount() == 300; }, 60000));
    EXPECT_EQ(CTreeWidget::kFlushIntervalMs, 3000);
}

TEST_F(TreeWidgetTest, DeferredAbove10000AndLoadedOnScroll)
{
    const QStringList paths = makeFiles(11200);
    load(paths);
    for (const QString& p : paths)
        list.OnAdd(keyOf(p));
    // 67 batches fill 10,050 rows before the shown count reaches 10,000.
    EXPECT_EQ(list.topLevelItemCount(), 10050);
    // After 66 batches only 9,900 rows are shown, so the 67th is still added whole and overshoots
    // to 10,050. The other 11,200 - 10,050 = 1,150 keys are deferred.
    EXPECT_EQ(list.deferredCount(), 1150);

    QScrollBar* bar = list.verticalScrollBar();
    // A range set by hand makes the threshold exact: at 800 of 1000, 200 steps or 20 % are left,
    // and at 801 only 199.
    bar->setRange(0, 1000);
    list.OnSliderChanged(800);  // exactly 20 % left below: nothing
    EXPECT_EQ(list.topLevelItemCount(), 10050);
    list.OnSliderChanged(801);  // just below: at most 1000 keys
    // OnShow flushes whatever is still short of a full batch, so the count is exactly 10,050 +
    // 1,000 = 11,050.
    list.OnShow();
    EXPECT_EQ(list.topLevelItemCount(), 11050);
    EXPECT_EQ(list.deferredCount(), 150);
    bar->setRange(0, 0);
    list.OnSliderChanged(0);  // a maximum of 0 never loads
    EXPECT_EQ(list.deferredCount(), 150);

    // Scrolling to the end through the scroll bar's signal, queued, with the
    // range the list itself gives.
    list.resize(600, 400);
    // The list must be shown and laid out before its scroll bar has a range of its own, which
    // replaces the one set by hand.
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QCoreApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    // The last 150 keys are fewer than one load's limit of 1000, so a single scroll to the end
    // empties the deferred keys.
    list.OnShow();
    EXPECT_EQ(list.deferredCount(), 0);
    EXPECT_EQ(list.topLevelItemCount(), 11200);

    list.clearResults();
    EXPECT_EQ(list.topLevelItemCount(), 0);
    EXPECT_EQ(list.bufferedCount(), 0);
    // With sorting on, QTreeWidget would place each new row by the sort column as it is inserted,
    // so an emptied list starts with sorting off.
    EXPECT_FALSE(list.isSortingEnabled());
}

TEST_F(TreeWidgetTest, RowTexts)
{
    const QString dated = inst.c + "/a b.txt", big = inst.c + "/big.iso", kb = inst.c + "/kb.txt",
                  empty = inst.c + "/empty.txt", gone = inst.c + "/gone.txt", folder = inst.c + "/folder.txt";
    brtest::writeFile(dated);
    // 1536 bytes are 1.5 times 1024, which gives "1.50 KB" below.
    brtest::writeFile(kb, QByteArray(1536, 'x'));
    brtest::writeFile(empty, QByteArray());
    brtest::writeFile(gone);
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The cast comes before the shift because 5 << 30 does not fit in a 32-bit int. The result
        // is five times 2^30 bytes, hence "5.00 GB".
        ASSERT_TRUE(f.resize(qint64(5) << 30));  // sparse
    }
    {
        QFile f(dated);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The time is set after the content has been written, since writing would change it again.
        // Its single-digit parts show that the row text pads with zeros.
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2019, 3, 3), QTime(7, 5, 9), Qt::LocalTime),
                                  QFileDevice::FileModificationTime));
    }
    // This folder carries a file's extension, so its name alone cannot tell the list to skip it.
    QDir().mkpath(folder);
    load({dated, big, kb, empty, gone, folder});
    // The file is removed only after loading, so its key is still in the index when the list looks
    // for the file itself.
    QFile::remove(gone);

    for (const QString& p : {dated, big, kb, empty, gone, folder})
        list.OnAdd(keyOf(p));
    list.OnShow();
    ASSERT_EQ(list.topLevelItemCount(), 4);  // no row for the deleted file or the folder
    // Rows are looked up by name, so the checks do not depend on the order in which they were
    // added.
    QMap<QString, QTreeWidgetItem*> rows;
    for (int i = 0; i < 4; ++i)
        rows[list.topLevelItem(i)->text(0)] = list.topLevelItem(i);
    QTreeWidgetItem* row = rows.value("a b.txt");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(1), inst.c);
    EXPECT_EQ(row->text(3), "2019/03/03  07:05:09");
    EXPECT_EQ(row->text(2), fileIcons->typeNameOfExt(".txt"));
    EXPECT_EQ(row->data(0, CTreeWidget::kCrcRole).toLongLong(), keyOf(dated));
    // The mask removes the vertical alignment bits, leaving only the horizontal part to compare.
    EXPECT_EQ(row->textAlignment(4) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_FALSE(row->icon(0).isNull());
    EXPECT_EQ(CTreeWidget::rowFullPath(row), dated);
    EXPECT_EQ(rows.value("big.iso")->text(4), "5.00 GB");
    EXPECT_EQ(rows.value("kb.txt")->text(4), "1.50 KB");
    // An empty file is shown as "1.00 KB", not as zero.
    EXPECT_EQ(rows.value("empty.txt")->text(4), "1.00 KB");

    // Double click opens the file through the desktop, as a file URL.
    list.OnItemDoubleClicked(row, 0);
    ASSERT_EQ(desktop.opened.size(), 1);
    EXPECT_TRUE(desktop.opened[0].toEncoded().endsWith("/a%20b.txt"));
    EXPECT_EQ(desktop.opened[0].toLocalFile(), dated);
}

namespace {

// The paths in the order the list sorts names: case-insensitive by the
// user's locale, then by path.
QStringList byName(QStringList paths)
{
    // Builds the expected order independently of the list. Names that compare equal when case is
    // ignored fall back to the full path, so the order is total for distinct paths and the
    // comparison with the rows is exact.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(paths.begin(), paths.end(), [&](const QString& a, const QString& b) {
        const int order = collator.compare(QFileInfo(a).fileName(), QFileInfo(b).fileName());
        return order != 0 ? order < 0 : a < b;
    });
    return paths;
}

// Returns the full paths from the top row to the bottom one, so comparing two results checks both
// content and order.
QStringList rowPaths(const CTreeWidget& list)
{
    QStringList paths;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        paths << CTreeWidget::rowFullPath(list.topLevelItem(i));
    return paths;
}

}  // namespace

// A search's hits handed over in batches, in an order unlike the names':
// the finish shows the first screenful at once, the rest of the first
// 10,000 in steps behind it, and the deferred hits follow in the same order.
TEST_F(TreeWidgetTest, TheFinishShowsTheFirstRowsAtOnceAndTheRestInOrderBehindThem)
{
    QStringList paths = makeFiles(10600);
    paths << QString("%1/Mixed Case.txt").arg(inst.c) << QString("%1/gone.txt").arg(inst.c);
    brtest::writeFile(paths[paths.size() - 2]);
    brtest::writeFile(paths.last());
    load(paths);
    QFile::remove(paths.takeLast());  // deleted after indexing: no row
    list.clearResults();
    std::vector<qint64> keys;
    for (const QString& p : paths)
        keys.push_back(keyOf(p));
    // The deleted file's key is added back, making 10,602 keys for 10,601 existing files.
    keys.push_back(keyOf(inst.c + "/gone.txt"));
    std::reverse(keys.begin(), keys.end());
    // Hands over slices of at most 1000 keys. The min keeps the last slice, with 602 keys, from
    // running past the end.
    for (size_t i = 0; i < keys.size(); i += 1000)
        list.OnAddHits(QVector<qint64>(keys.begin() + long(i), keys.begin() + long(std::min(keys.size(), i + 1000))));

    const QStringList expected = byName(paths);
    list.finishListing();
    ASSERT_TRUE(list.isBuilding());
    EXPECT_FALSE(list.isSortingEnabled());
    // The rows are read before the event loop runs again, so only those made inside finishListing
    // itself can be present.
    const QStringList first = rowPaths(list);
    EXPECT_EQ(first, expected.mid(0, CTreeWidget::kFirstRows));
    // The event loop answers between the steps: thousands of rows, each a
    // look at its file, take more than one step's time.
    bool answered = false, whileBuilding = false;
    // A zero timer fires only when control returns to the event loop. Finding the list still
    // building at that moment proves that the work is split up and does not hold the loop until
    // the end.
    QTimer::singleShot(0, &list, [&] {
        answered = true;
        whileBuilding = list.isBuilding();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 60000));
    EXPECT_TRUE(whileBuilding);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list.isBuilding(); }, 60000));
    EXPECT_TRUE(list.isSortingEnabled());
    const QStringList shown = rowPaths(list);
    // The gone file's key waits with the others and is dropped when loaded.
    EXPECT_EQ(shown, expected.mid(0, CTreeWidget::kDeferAbove));
    // This counts keys, not rows. The name gone.txt sorts after all the f files and so falls in
    // the deferred part, where 602 keys yield only 601 rows.
    EXPECT_EQ(list.deferredCount(), int(keys.size()) - CTreeWidget::kDeferAbove);
    list.loadAllDeferred();
    EXPECT_EQ(rowPaths(list), expected);
}

// What the user asks for while the rows are still being made in steps:
// every row first (End, Select all), nothing of them after a new search.
TEST_F(TreeWidgetTest, RowsStillToComeAreMadeAtOnceWhenAskedForAndDroppedByANewSearch)
{
    const QStringList paths = makeFiles(10300);
    load(paths);
    const QStringList expected = byName(paths);
    // Repeats the order of a real search: clear the old results, hand over the hits, then finish.
    // Clearing first is what drops the rows still to come from the search before.
    const auto search = [&](const QStringList& hits) {
        list.clearResults();
        QVector<qint64> keys;
        for (const QString& p : hits)
            keys << keyOf(p);
        list.OnAddHits(keys);
        list.finishListing();
    };

    // Under single selection, Qt's selectAll selects nothing, so the mode is needed for the check
    // of the selected count.
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);  // as the window has it
    search(paths);
    ASSERT_TRUE(list.isBuilding());
    list.selectAll();
    EXPECT_FALSE(list.isBuilding());
    // All 10,300 rows are expected, so selecting all also loads the keys beyond the 10,000 limit.
    EXPECT_EQ(rowPaths(list), expected);
    EXPECT_EQ(list.selectedItems().size(), paths.size());

    search(paths);
    ASSERT_TRUE(list.isBuilding());
    search(paths.mid(0, 3));
    // Three hits fit into the first rows made at once, so no steps remain.
    EXPECT_FALSE(list.isBuilding());
    // Several passes give any step left over from the dropped listing a chance to run. Its rows
    // would then show up in the checks below.
    for (int pass = 0; pass < 5; ++pass)
        QCoreApplication::processEvents();
    EXPECT_EQ(rowPaths(list), byName(paths.mid(0, 3)));
    EXPECT_EQ(list.deferredCount(), 0);

    search(paths);
    ASSERT_TRUE(list.isBuilding());
    // The same drop has to work when no new search follows the clearing.
    list.clearResults();
    for (int pass = 0; pass < 5; ++pass)
        QCoreApplication::processEvents();
    EXPECT_EQ(list.topLevelItemCount(), 0);
    EXPECT_EQ(list.deferredCount(), 0);
}

TEST_F(TreeWidgetTest, ClearingDropsHitsAlreadyPosted)
{
    const QStringList paths = makeFiles(3);
    load(paths);
    // The queued connection keeps each hit as a posted event, so clearResults below runs after the
    // hits were sent but before they are delivered.
    QObject::connect(relay.get(), &CMsgLoop::msgInsertItems, &list, &CTreeWidget::OnAddHits, Qt::QueuedConnection);
    const quint64 generation = relay->beginGeneration();
    for (const QString& p : paths)
        relay->emitInsertItems({keyOf(p)}, generation);
    list.clearResults();
    QCoreApplication::processEvents();
    // The flush turns a hit that had only reached the buffer into a row, so it could not go
    // unnoticed.
    list.OnShow();
    EXPECT_EQ(list.topLevelItemCount(), 0);
}

TEST_F(TreeWidgetTest, DragStartsOnlyPastTheDragDistance)
{
    const QStringList paths = makeFiles(3);
    load(paths);
    for (const QString& p : paths)
        list.OnAdd(keyOf(p));
    list.OnShow();
    // Item rectangles need a laid-out, visible list; the press position is taken from the first
    // row's rectangle.
    list.resize(600, 400);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QTreeWidgetItem* first = list.topLevelItem(0);
    const QPoint at = list.visualItemRect(first).center();
    // Sends a mouse event to the viewport, where item views receive them. Following Qt's
    // convention, a move names no button as its cause and reports the held ones only in buttons.
    auto send = [&](QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
        QMouseEvent ev(type, pos, list.viewport()->mapToGlobal(pos),
                       type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &ev);
    };
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    ASSERT_EQ(list.selectedItems(), QList<QTreeWidgetItem*>{first});
    send(QEvent::MouseMove, at + QPoint(1, 0), Qt::LeftButton);
    EXPECT_TRUE(list.drags.isEmpty());
    // A move of exactly the drag distance is already enough to start the drag.
    send(QEvent::MouseMove, at + QPoint(QApplication::startDragDistance(), 0), Qt::LeftButton);
    ASSERT_EQ(list.drags.size(), 1);
    EXPECT_EQ(list.drags[0], QList<QUrl>{QUrl::fromLocalFile(CTreeWidget::rowFullPath(first))});
    // The press selection went with the drag: a further move drags nothing.
    send(QEvent::MouseMove, at + QPoint(20, 0), Qt::LeftButton);
    EXPECT_EQ(list.drags.size(), 1);
    send(QEvent::MouseButtonRelease, at, Qt::NoButton);
}

TEST_F(TreeWidgetTest, ContextMenuOnlyWithASelection)
{
    const QStringList paths = makeFiles(2);
    load(paths);
    for (const QString& p : paths)
        list.OnAdd(keyOf(p));
    list.OnShow();
    QContextMenuEvent none(QContextMenuEvent::Mouse, QPoint(1, 1), QPoint(1, 1));
    QApplication::sendEvent(list.viewport(), &none);
    // Without a selection, the event must not open a menu.
    EXPECT_TRUE(list.menus.isEmpty());
    list.topLevelItem(1)->setSelected(true);
    list.topLevelItem(0)->setSelected(true);
    QContextMenuEvent some(QContextMenuEvent::Mouse, QPoint(1, 1), QPoint(1, 1));
    QApplication::sendEvent(list.viewport(), &some);
    ASSERT_EQ(list.menus.size(), 1);
    QStringList got = list.menus[0];
    // The order of the selected paths is not part of what is checked, so both lists are sorted
    // before comparing.
    got.sort();
    QStringList want = paths;
    want.sort();
    EXPECT_EQ(got, want);
}
