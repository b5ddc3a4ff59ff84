// The window's result list: one row per hit with name, folder, type, local
// modification time and size, made from the hit's key after checking that
// the file still exists.
//
// Rows are inserted 150 at a time, with a flush every 3 s; from 10000 shown
// rows on further keys wait in the deferred list and become rows, up to 1000
// at a time, when the user scrolls near the end. Double click opens a file,
// right click shows the context menu of the selection, a drag carries the
// selected files as file URLs. GUI thread only.
#pragma once

#include <QList>
#include <QMutex>
#include <QPoint>
#include <QTreeWidget>
#include <QUrl>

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
    // Item data role of the key in column 0 (Qt::UserRole + 1).
    static constexpr int kCrcRole = Qt::UserRole + 1;

    explicit CTreeWidget(QWidget* parent = nullptr);
    ~CTreeWidget() override;

    void setSearchMgr(CSearchMgr* searchMgr);
    // The desktop that opens files and runs the menu's commands (tests give
    // a fake); the machine's by default. Must outlive the list.
    void setDesktop(brplatform::IDesktop* desktop);

    // Empties the list for a new search: rows, buffered rows, deferred keys
    // and the hits already posted to the list; sorting off.
    void clearResults();

    // The full path of a row: folder, "/", name (no second "/" after "/").
    static QString rowFullPath(const QTreeWidgetItem* item);

    int bufferedCount();
    int deferredCount();
    QTimer* flushTimer() const { return flushTimer_; }

public Q_SLOTS:
    void OnShow();
    // safe false: make a row even above the deferral threshold (a key loaded
    // from the deferred list).
    void OnAdd(qint64 crc, bool safe = true);
    void OnSliderChanged(int value);
    void OnItemDoubleClicked(QTreeWidgetItem* item, int column);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

    // A new row for crc, or null when no path is known or the file is gone
    // or is a folder.
    QTreeWidgetItem* makeItem(qint64 crc);
    // Starts the drag of urls (tests override it: a drag has no target here).
    virtual void startFileDrag(const QList<QUrl>& urls);
    // Shows the context menu of paths.
    virtual void showContextMenu(const QPoint& globalPos, const QStringList& paths);

private:
    void insertBuffered();

    CSearchMgr* searchMgr_ = nullptr;
    brplatform::IDesktop* desktop_;
    QScrollBar* scrollBar_;
    QTimer* flushTimer_;
    QList<qint64> deferred_;  // guarded by deferredLock_
    QMutex deferredLock_;
    QMutex scrollLock_;
    QList<QTreeWidgetItem*> buffer_;  // guarded by bufferLock_; owned until inserted
    QMutex bufferLock_;
    QPoint pressPoint_;
    QList<QTreeWidgetItem*> pressSelection_;
};
