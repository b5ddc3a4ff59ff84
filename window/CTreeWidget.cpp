#include "window/CTreeWidget.h"

#include "platform/desktop/IDesktop.h"
#include "store/Utilities.h"
#include "window/CFileIconHelper.h"
#include "window/CSearchMgr.h"
#include "window/CShellContextMenu.h"
#include "window/ResultRow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDrag>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QElapsedTimer>
#include <QSet>
#include <QWheelEvent>
#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

namespace {

// The busy cursor while the window makes or orders many rows.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

CTreeWidget::CTreeWidget(QWidget* parent)
    : QTreeWidget(parent),
      desktop_(&brplatform::systemDesktop()),
      scrollBar_(verticalScrollBar()),
      flushTimer_(new QTimer(this)),
      buildTimer_(new QTimer(this))
{
    setIndentation(0);
    setUniformRowHeights(true);
    connect(flushTimer_, &QTimer::timeout, this, &CTreeWidget::OnShow);
    flushTimer_->start(kFlushIntervalMs);
    // Zero interval: a step runs whenever the event loop has nothing else.
    buildTimer_->setInterval(0);
    connect(buildTimer_, &QTimer::timeout, this, [this] {
        if (build_ && buildStep(kBuildStepMs))
            endBuild();
    });
    // Queued: the load runs after the scroll event has been handled.
    connect(scrollBar_, &QScrollBar::valueChanged, this, &CTreeWidget::OnSliderChanged, Qt::QueuedConnection);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &CTreeWidget::OnItemDoubleClicked);
    // A new sort column or order is applied to the deferred hits too. This
    // connection comes before the one the list makes when sorting is turned
    // on, so the shown rows are the right ones when the list sorts them.
    header()->setSortIndicator(0, Qt::AscendingOrder);
    connect(header(), &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder order) {
        if (isSortingEnabled())
            orderAllHits(column, order);
    });
}

CTreeWidget::~CTreeWidget()
{
    dropBuild();
    QMutexLocker lock(&bufferLock_);
    qDeleteAll(buffer_);
    buffer_.clear();
}

void CTreeWidget::setSearchMgr(CSearchMgr* searchMgr) { searchMgr_ = searchMgr; }

void CTreeWidget::setDesktop(brplatform::IDesktop* desktop)
{
    desktop_ = desktop ? desktop : &brplatform::systemDesktop();
}

int CTreeWidget::bufferedCount()
{
    QMutexLocker lock(&bufferLock_);
    return buffer_.size();
}

int CTreeWidget::deferredCount()
{
    QMutexLocker lock(&deferredLock_);
    return deferred_.size();
}

QString CTreeWidget::rowFullPath(const QTreeWidgetItem* item)
{
    const QString folder = item->text(1);
    if (folder.endsWith(QLatin1Char('/')))
        return folder + item->text(0);
    return folder + QLatin1Char('/') + item->text(0);
}

void CTreeWidget::insertBuffered()
{
    addTopLevelItems(buffer_);
    buffer_.clear();
}

void CTreeWidget::OnAdd(qint64 crc, bool safe)
{
    // Only shown rows count; buffered ones do not. Once keys wait, later
    // ones wait behind them, so that the rows keep the order of the hits;
    // while the finish's rows are made, behind those too.
    if (safe) {
        QMutexLocker lock(&deferredLock_);
        if (holding_ || build_ || topLevelItemCount() >= kDeferAbove || !deferred_.isEmpty()) {
            deferred_.append(crc);
            return;
        }
    }
    QTreeWidgetItem* item = makeItem(crc);
    if (!item)
        return;
    QMutexLocker lock(&bufferLock_);
    buffer_.append(item);
    if (buffer_.size() >= kBatchSize)
        insertBuffered();
}

void CTreeWidget::OnAddHits(const QVector<qint64>& crcs)
{
    if (holding_) {
        QMutexLocker lock(&deferredLock_);
        deferred_.reserve(deferred_.size() + crcs.size());
        for (qint64 crc : crcs)
            deferred_.append(crc);
        if (heldColumn_ >= 0 && heldKeys_ + crcs.size() == deferred_.size()) {
            for (qint64 crc : crcs)
                if (std::optional<OrderEntry> entry = waitingEntry(crc, heldColumn_))
                    held_.push_back(std::move(*entry));
            heldKeys_ = deferred_.size();
        }
        return;
    }
    for (qint64 crc : crcs)
        OnAdd(crc);
}

void CTreeWidget::OnShow()
{
    if (!bufferLock_.tryLock())
        return;  // the next tick tries again
    if (!buffer_.isEmpty())
        insertBuffered();
    bufferLock_.unlock();
}

void CTreeWidget::OnSliderChanged(int value)
{
    {
        QMutexLocker lock(&deferredLock_);
        if (deferred_.isEmpty())
            return;
    }
    const int maximum = scrollBar_->maximum();
    if (maximum <= 0)
        return;
    if (double(maximum - value) / double(maximum) >= kLoadBelowShare)
        return;
    if (!scrollLock_.tryLock())
        return;
    loadDeferred(kLoadStep);
    scrollLock_.unlock();
}

void CTreeWidget::loadIfNearEnd() { OnSliderChanged(scrollBar_->value()); }

template <typename Insert>
void CTreeWidget::insertUnsorted(Insert insert)
{
    // Rows inserted while the list sorts are placed one by one; with sorting
    // off they go in at once, and turning it on again sorts once.
    const bool sorting = isSortingEnabled();
    if (sorting)
        setSortingEnabled(false);
    insert();
    if (sorting)
        setSortingEnabled(true);
}

void CTreeWidget::loadDeferred(int count)
{
    // The hits of a running search wait to be ordered as a whole.
    if (holding_)
        return;
    // Loaded keys come after every shown row.
    completeBuild();
    QList<qint64> keys;
    {
        QMutexLocker lock(&deferredLock_);
        keys = deferred_.mid(0, count);
    }
    if (keys.isEmpty())
        return;
    insertUnsorted([&] {
        for (qint64 crc : keys)
            OnAdd(crc, false);
        // The rows of a load are shown at once, not at the next flush: the
        // scroll range must grow for the next load to be reached.
        QMutexLocker lock(&bufferLock_);
        if (!buffer_.isEmpty())
            insertBuffered();
    });
    {
        QMutexLocker lock(&deferredLock_);
        deferred_.erase(deferred_.begin(), deferred_.begin() + keys.size());
    }
    Q_EMIT msgListingChanged();
}

void CTreeWidget::loadAllDeferred()
{
    completeBuild();
    if (deferredCount() == 0)
        return;
    BusyCursor busy;
    loadDeferred(std::numeric_limits<int>::max());
}

void CTreeWidget::selectAll()
{
    // Select all means every hit, not the first 10,000.
    loadAllDeferred();
    QTreeWidget::selectAll();
}

void CTreeWidget::finishListing()
{
    OnShow();
    holding_ = false;
    if (deferredCount() > 0)
        orderAllHits(header()->sortIndicatorSection(), header()->sortIndicatorOrder(), kDeferAbove, true);
    if (build_) {
        sortWhenBuilt_ = true;  // turned on by the last step: one sort
        return;
    }
    setSortingEnabled(true);
    Q_EMIT msgListingChanged();
}

std::vector<OrderEntry> CTreeWidget::everyHit(int column)
{
    const int listed = topLevelItemCount();
    std::vector<OrderEntry> all;
    all.reserve(size_t(listed + deferred_.size()));
    for (int i = 0; i < listed; ++i) {
        auto* item = static_cast<CResultItem*>(topLevelItem(i));
        all.push_back({item->facts(), item, std::nullopt});
        if (sortsByText(column))
            all.back().key = item->sortKey(column);
    }
    int from = 0;
    if (column == heldColumn_) {
        std::move(held_.begin(), held_.end(), std::back_inserter(all));
        from = heldKeys_;
    }
    held_.clear();
    heldKeys_ = 0;
    heldColumn_ = -1;
    for (int i = from; i < deferred_.size(); ++i)
        if (std::optional<OrderEntry> entry = waitingEntry(deferred_[i], column))
            all.push_back(std::move(*entry));
    return all;
}

std::optional<OrderEntry> CTreeWidget::waitingEntry(qint64 crc, int column)
{
    QString path;
    if (!searchMgr_ || !searchMgr_->pathOfCrc(crc, path))
        return std::nullopt;
    // A text column sorts by what the path gives; only times and sizes need
    // a look at each waiting file (a gone one is dropped when it is loaded).
    if (sortsByText(column)) {
        RowFacts facts = pathFacts(crc, path);
        std::optional<QCollatorSortKey> key = rowSortKey(facts, column);
        return OrderEntry{std::move(facts), nullptr, std::move(key)};
    }
    if (std::optional<RowFacts> facts = rowFacts(crc, path))
        return OrderEntry{std::move(*facts), nullptr, std::nullopt};
    return std::nullopt;
}

void CTreeWidget::orderAllHits(int column, Qt::SortOrder order, int atLeast, bool inSteps)
{
    completeBuild();
    if (deferredCount() == 0 || column < 0)
        return;
    std::optional<BusyCursor> busy;
    if (!inSteps)
        busy.emplace();
    {
        QMutexLocker deferredLock(&deferredLock_);
        QMutexLocker bufferLock(&bufferLock_);
        if (!buffer_.isEmpty())
            insertBuffered();
        const int shown = std::max(topLevelItemCount(), atLeast);
        build_ = std::make_unique<ListingOrder>(everyHit(column), column, order, size_t(shown));
        deferred_.clear();
        nextRow_ = 0;
        build_->orderFront(inSteps ? size_t(kFirstRows) : build_->shown());
        // The shown rows are the first of the order; the rest wait in it.
        // Rows that move back are made again when loaded.
        const QList<QTreeWidgetItem*> selected = selectedItems();
        reselect_ = QSet<QTreeWidgetItem*>(selected.begin(), selected.end());
        recurrent_ = currentItem();
        pressSelection_.clear();
        invisibleRootItem()->takeChildren();
        for (size_t i = build_->shown(); i < build_->size(); ++i) {
            QTreeWidgetItem*& item = build_->at(i).item;
            reselect_.remove(item);
            delete item;
            item = nullptr;
        }
    }
    if (!inSteps) {
        completeBuild();
        return;
    }
    if (buildStep(0))
        endBuild();
    else
        buildTimer_->start();
}

bool CTreeWidget::buildStep(int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    QList<QTreeWidgetItem*> rows;
    while (nextRow_ < build_->shown()) {
        if (nextRow_ >= size_t(kFirstRows) && budgetMs >= 0 && clock.elapsed() >= budgetMs)
            break;
        if (nextRow_ == build_->ordered())
            build_->orderShown();
        OrderEntry& e = build_->at(nextRow_++);
        QTreeWidgetItem* item = e.item;
        e.item = nullptr;
        if (!item) {
            if (!build_->byText())  // the file was looked at when ordered
                item = new CResultItem(std::move(e.facts));
            else if (std::optional<RowFacts> facts = rowFacts(e.facts.crc, e.facts.path))
                item = new CResultItem(std::move(*facts));
        }
        if (item)
            rows << item;
    }
    insertUnsorted([&] { addTopLevelItems(rows); });
    for (QTreeWidgetItem* item : qAsConst(rows)) {
        if (reselect_.contains(item))
            item->setSelected(true);
        if (item == recurrent_)
            setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
    return nextRow_ >= build_->shown();
}

void CTreeWidget::endBuild()
{
    buildTimer_->stop();
    {
        QMutexLocker lock(&deferredLock_);
        // Keys that came while the rows were made follow the order.
        QList<qint64> waiting = build_->waitingKeys();
        waiting.append(deferred_);
        deferred_ = waiting;
    }
    build_.reset();
    reselect_.clear();
    recurrent_ = nullptr;
    if (sortWhenBuilt_) {
        sortWhenBuilt_ = false;
        setSortingEnabled(true);
    }
    Q_EMIT msgListingChanged();
}

void CTreeWidget::completeBuild()
{
    if (!build_)
        return;
    BusyCursor busy;
    buildStep(kAllRows);
    endBuild();
}

void CTreeWidget::dropBuild()
{
    buildTimer_->stop();
    if (!build_)
        return;
    // The rows the order still holds were taken out of the list.
    for (size_t i = nextRow_; i < build_->shown(); ++i)
        delete build_->at(i).item;
    build_.reset();
    reselect_.clear();
    recurrent_ = nullptr;
    sortWhenBuilt_ = false;
}
QTreeWidgetItem* CTreeWidget::makeItem(qint64 crc)
{
    QString path;
    if (!searchMgr_ || !searchMgr_->pathOfCrc(crc, path))
        return nullptr;
    std::optional<RowFacts> facts = rowFacts(crc, path);
    return facts ? new CResultItem(std::move(*facts)) : nullptr;
}

void CTreeWidget::clearResults()
{
    // Hits the cancelled search had already posted to the list would
    // otherwise arrive among the next search's rows.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    dropBuild();
    QMutexLocker deferredLock(&deferredLock_);
    QMutexLocker bufferLock(&bufferLock_);
    qDeleteAll(buffer_);
    buffer_.clear();
    deferred_.clear();
    held_.clear();
    heldKeys_ = 0;
    // The finish orders by the header's column; a text column's order can
    // be made ready as the hits arrive.
    const int column = header()->sortIndicatorSection();
    heldColumn_ = sortsByText(column) ? column : -1;
    pressSelection_.clear();
    clear();
    setSortingEnabled(false);
    // Rows shown as their hits arrive would be ordered again at the finish,
    // under the eyes of a user who has begun to read them.
    holding_ = true;
}

void CTreeWidget::OnItemDoubleClicked(QTreeWidgetItem* item, int /*column*/)
{
    if (item)
        desktop_->openUrl(QUrl::fromLocalFile(rowFullPath(item)));
}

void CTreeWidget::contextMenuEvent(QContextMenuEvent* event)
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty())
        return;
    QStringList paths;
    for (const QTreeWidgetItem* item : selected)
        paths << rowFullPath(item);
    showContextMenu(event->globalPos(), paths);
}

void CTreeWidget::showContextMenu(const QPoint& globalPos, const QStringList& paths)
{
    CShellContextMenu menu(*desktop_);
    menu.ShowContextMenu(this, globalPos, paths);
    removeRows(menu.trashed());
}

void CTreeWidget::removeRows(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    const QSet<QString> gone(paths.cbegin(), paths.cend());
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (gone.contains(rowFullPath(topLevelItem(i))))
            rows << topLevelItem(i);
    for (QTreeWidgetItem* item : qAsConst(rows)) {
        pressSelection_.removeAll(item);
        delete item;
    }
    Q_EMIT msgListingChanged();
}

void CTreeWidget::mousePressEvent(QMouseEvent* event)
{
    QTreeWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        pressPoint_ = event->pos();
        pressSelection_ = selectedItems();
    }
}

void CTreeWidget::mouseReleaseEvent(QMouseEvent* event)
{
    QTreeWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        pressSelection_.clear();
}

void CTreeWidget::mouseMoveEvent(QMouseEvent* event)
{
    // The list's own move handling (rubber-band selection) is not wanted: a
    // move with the button held drags the rows selected at the press.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if ((event->pos() - pressPoint_).manhattanLength() < QApplication::startDragDistance() ||
        pressSelection_.isEmpty())
        return;
    QList<QUrl> urls;
    for (QTreeWidgetItem* item : pressSelection_) {
        item->setSelected(true);
        urls << QUrl::fromLocalFile(rowFullPath(item));
    }
    startFileDrag(urls);
    pressSelection_.clear();
}

void CTreeWidget::keyPressEvent(QKeyEvent* event)
{
    // End goes to the last hit, not to the last of the rows made so far;
    // without a current row the view would take the first key as a move to
    // the first row.
    if (event->key() == Qt::Key_End) {
        loadAllDeferred();
        if (!currentItem() && topLevelItemCount() > 0)
            setCurrentItem(topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    }
    QTreeWidget::keyPressEvent(event);
    // At the bottom, Page Down and Down move nothing, so the scroll bar
    // reports no change: the load is asked for here.
    if (event->key() == Qt::Key_PageDown || event->key() == Qt::Key_Down)
        loadIfNearEnd();
}

void CTreeWidget::wheelEvent(QWheelEvent* event)
{
    QTreeWidget::wheelEvent(event);
    if (event->angleDelta().y() < 0)
        loadIfNearEnd();
}

void CTreeWidget::startFileDrag(const QList<QUrl>& urls)
{
    auto* data = new QMimeData;
    data->setUrls(urls);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
}
