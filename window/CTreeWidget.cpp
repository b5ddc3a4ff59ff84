#include "window/CTreeWidget.h"

#include "platform/desktop/IDesktop.h"
#include "store/Utilities.h"
#include "window/CFileIconHelper.h"
#include "window/CSearchMgr.h"
#include "window/CShellContextMenu.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

CTreeWidget::CTreeWidget(QWidget* parent)
    : QTreeWidget(parent),
      desktop_(&brplatform::systemDesktop()),
      scrollBar_(verticalScrollBar()),
      flushTimer_(new QTimer(this))
{
    setIndentation(0);
    setUniformRowHeights(true);
    connect(flushTimer_, &QTimer::timeout, this, &CTreeWidget::OnShow);
    flushTimer_->start(kFlushIntervalMs);
    // Queued: the load runs after the scroll event has been handled.
    connect(scrollBar_, &QScrollBar::valueChanged, this, &CTreeWidget::OnSliderChanged, Qt::QueuedConnection);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &CTreeWidget::OnItemDoubleClicked);
}

CTreeWidget::~CTreeWidget()
{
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
    // Only shown rows count; buffered ones do not.
    if (safe && topLevelItemCount() >= kDeferAbove) {
        QMutexLocker lock(&deferredLock_);
        deferred_.append(crc);
        return;
    }
    QTreeWidgetItem* item = makeItem(crc);
    if (!item)
        return;
    QMutexLocker lock(&bufferLock_);
    buffer_.append(item);
    if (buffer_.size() >= kBatchSize)
        insertBuffered();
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
    QList<qint64> keys;
    {
        QMutexLocker lock(&deferredLock_);
        keys = deferred_.mid(0, kLoadStep);
    }
    for (qint64 crc : keys)
        OnAdd(crc, false);
    {
        QMutexLocker lock(&deferredLock_);
        deferred_.erase(deferred_.begin(), deferred_.begin() + keys.size());
    }
    scrollLock_.unlock();
}

QTreeWidgetItem* CTreeWidget::makeItem(qint64 crc)
{
    QString path;
    if (!searchMgr_ || !searchMgr_->pathOfCrc(crc, path))
        return nullptr;
    // The hit of a file deleted since indexing, or replaced by a folder, is
    // dropped without a word.
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return nullptr;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    auto* item = new QTreeWidgetItem(QStringList{
        info.fileName(), folder, fileIcons->typeNameOfPath(path),
        info.lastModified().toString(QStringLiteral("yyyy/MM/dd  HH:mm:ss")),
        formatFileSize(uint64_t(info.size()))});
    item->setIcon(0, fileIcons->iconOfPath(path));
    item->setData(0, kCrcRole, QVariant::fromValue<qint64>(crc));
    item->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

void CTreeWidget::clearResults()
{
    // Hits the cancelled search had already posted to the list would
    // otherwise arrive among the next search's rows.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    QMutexLocker deferredLock(&deferredLock_);
    QMutexLocker bufferLock(&bufferLock_);
    qDeleteAll(buffer_);
    buffer_.clear();
    deferred_.clear();
    pressSelection_.clear();
    clear();
    setSortingEnabled(false);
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

void CTreeWidget::startFileDrag(const QList<QUrl>& urls)
{
    auto* data = new QMimeData;
    data->setUrls(urls);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
}
