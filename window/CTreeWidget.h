// The window's result list: one row per hit with name, folder, type, local
// modification time and size, made from the hit's key after checking that
// the file still exists.
//
// While a search runs its hits wait, and once every drive has finished the
// first 10000 of them in the order of the sort column are shown, so that
// the rows a user reads first never move: the first screenful at once, the
// others appended in steps from the event loop, so that the window answers
// meanwhile; sorting is turned on when the last step is done. Rows added otherwise are
// inserted 150 at a time, with a flush every 3 s; from 10000 shown
// rows on further keys wait in the deferred list and become rows, up to 1000
// at a time, when the user scrolls near the end (scroll bar, wheel, Page
// Down, the arrow keys), until none is left; End, Select all and a sort
// that needs them make every deferred key a row first. Once every drive
// has finished, the list is ordered by the header's sort column over every
// hit, the deferred ones included: the shown rows are the first of that
// order, and the deferred keys follow in it, so a load only ever appends.
// Rows sort by value (ResultRow.h). Double click opens a file,
// right click shows the context menu of the selection (a file it moves to
// the trash leaves the list), a drag carries the selected files as file
// URLs. GUI thread only.
#pragma once

#include "window/ListingOrder.h"

#include <QList>
#include <QMutex>
#include <QPoint>
#include <QSet>
#include <QTreeWidget>
#include <QUrl>
#include <QVector>
#include <memory>
#include <optional>
#include <vector>

class CSearchMgr;
class QScrollBar;
class QTimer;

namespace brplatform {
class IDesktop;
}

class CTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    // Batching rules.
    static constexpr int kBatchSize = 150;
    static constexpr int kDeferAbove = 10000;
    static constexpr int kLoadStep = 1000;
    static constexpr double kLoadBelowShare = 0.2;
    static constexpr int kFlushIntervalMs = 3000;
    // The rows made before the finish returns: more than a screen holds.
    static constexpr int kFirstRows = 200;
    // How long one step of the finish's rows may hold the event loop.
    static constexpr int kBuildStepMs = 10;
    static constexpr int kAllRows = -1;
    // Item data role of the key in column 0 (Qt::UserRole + 1).
    static constexpr int kCrcRole = Qt::UserRole + 1;

    explicit CTreeWidget(QWidget* parent = nullptr);
    ~CTreeWidget() override;

    void setSearchMgr(CSearchMgr* searchMgr);
    // The desktop that opens files and runs the menu's commands (tests give
    // a fake); the machine's by default. Must outlive the list.
    void setDesktop(brplatform::IDesktop* desktop);

    // Empties the list for a new search: rows, buffered rows, deferred keys
    // and the hits already posted to the list; sorting off. The hits that
    // arrive from then on wait as deferred keys until finishListing.
    void clearResults();
    // Every drive has finished: the buffered rows are inserted, every hit is
    // put in the order of the sort column and the first kDeferAbove of it
    // are shown, the first kFirstRows before this returns, the others in
    // steps; then sorting is turned on.
    void finishListing();
    // Whether rows of the finish are still to be made in steps.
    bool isBuilding() const { return build_ != nullptr; }
    // Makes a row of every deferred key (busy cursor meanwhile).
    void loadAllDeferred();
    // Loads the deferred keys and selects every row.
    void selectAll() override;

    // Takes the rows of paths out of the list (files that are gone, such
    // as those moved to the trash).
    void removeRows(const QStringList& paths);

    // The full path of a row: folder, "/", name (no second "/" after "/").
    static QString rowFullPath(const QTreeWidgetItem* item);

    int bufferedCount();
    int deferredCount();
    QTimer* flushTimer() const { return flushTimer_; }

Q_SIGNALS:
    // The number of rows listed or deferred changed by a load or an order.
    void msgListingChanged();

public Q_SLOTS:
    void OnShow();
    // safe false: make a row even above the deferral threshold (a key loaded
    // from the deferred list).
    void OnAdd(qint64 crc, bool safe = true);
    // The hits of a search, in the order it listed them.
    void OnAddHits(const QVector<qint64>& crcs);
    void OnSliderChanged(int value);
    void OnItemDoubleClicked(QTreeWidgetItem* item, int column);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

    // A new row for crc, or null when no path is known or the file is gone
    // or is a folder.
    QTreeWidgetItem* makeItem(qint64 crc);
    // Starts the drag of urls (tests override it: a drag has no target here).
    virtual void startFileDrag(const QList<QUrl>& urls);
    // Shows the context menu of paths.
    virtual void showContextMenu(const QPoint& globalPos, const QStringList& paths);

private:
    void insertBuffered();
    // Turns up to count deferred keys into rows and inserts them at once.
    void loadDeferred(int count);
    // Loads a step when the view is within the last fifth of its range.
    void loadIfNearEnd();
    // Puts every hit, shown or deferred, in the order of column; the shown
    // rows become the first of it, as many as were shown or atLeast. With
    // inSteps the rows after the first kFirstRows are made by buildStep.
    void orderAllHits(int column, Qt::SortOrder order, int atLeast = 0, bool inSteps = false);
    // Every hit, shown or deferred, as the order of column takes it.
    std::vector<OrderEntry> everyHit(int column);
    // What the order of column takes of a deferred key: none when no path
    // is known (or, for times and sizes, when the file is gone).
    std::optional<OrderEntry> waitingEntry(qint64 crc, int column);
    // Appends the next rows of the order for about budgetMs (kAllRows: to
    // the end), the first kFirstRows whatever the time. True when the last
    // is done.
    bool buildStep(int budgetMs);
    void endBuild();
    // Makes every row still to come at once (the user asked for more than
    // the steps have made so far).
    void completeBuild();
    // Drops the rows still to come (a new search).
    void dropBuild();
    // Runs insert with sorting off, then turns it on again (one sort).
    template <typename Insert>
    void insertUnsorted(Insert insert);

    CSearchMgr* searchMgr_ = nullptr;
    brplatform::IDesktop* desktop_;
    QScrollBar* scrollBar_;
    QTimer* flushTimer_;
    QList<qint64> deferred_;  // guarded by deferredLock_
    QMutex deferredLock_;
    QMutex scrollLock_;
    QList<QTreeWidgetItem*> buffer_;  // guarded by bufferLock_; owned until inserted
    QMutex bufferLock_;
    // Hits wait for finishListing (a search runs).
    bool holding_ = false;
    // What the finish's order takes of the first heldKeys_ deferred keys,
    // made while the search still runs (the window has time then) when it
    // sorts by heldColumn_, a text column. Guarded by deferredLock_.
    std::vector<OrderEntry> held_;
    int heldKeys_ = 0;
    int heldColumn_ = -1;
    // The order whose rows are being made, the next position to make and
    // the rows to select again as they are appended.
    std::unique_ptr<ListingOrder> build_;
    size_t nextRow_ = 0;
    QSet<QTreeWidgetItem*> reselect_;
    QTreeWidgetItem* recurrent_ = nullptr;
    bool sortWhenBuilt_ = false;
    QTimer* buildTimer_;
    QPoint pressPoint_;
    QList<QTreeWidgetItem*> pressSelection_;
};
