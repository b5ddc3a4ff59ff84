/*
 * Puts two kernel watchers behind one interface and sends each call to the one that holds the
 * watch. addWatch tries fanotify first and falls back to inotify; a bit in the returned id records
 * which one took the drive, so later calls by id need no table here. Removal by folder, update and
 * the excluded folders carry no id and go to both.
 */
#include "service/CFileWatcher.h"

#include "service/CFileWatcherFanotify.h"
#include "service/CFileWatcherInotify.h"

#include <QDebug>
#include <QFile>

namespace FW {

namespace {

// Relies on inotify ids never having this bit set; id 0, a failed watch, counts as inotify.
bool isFanotifyId(WatchID id)
{
    return id & CFileWatcherFanotify::kIdBit;
}

}  // namespace

QByteArray watchRoot(const QString& directory)
{
    QByteArray root = QFile::encodeName(directory);
    // The size test spares the root: "/data//" becomes "/data", but "//" stops at "/".
    while (root.size() > 1 && root.endsWith('/'))
        root.chop(1);
    return root;
}

CFileWatcher::CFileWatcher()
    : inotify_(std::make_unique<CFileWatcherInotify>()), fanotify_(std::make_unique<CFileWatcherFanotify>())
{
}
CFileWatcher::~CFileWatcher() = default;

WatchID CFileWatcher::addWatch(const QString& directory, IFileWatchListener* listener)
{
    // A filesystem mark needs no watch per folder, so it has no watch limit
    // and misses nothing; inotify is the road where it cannot be had.
    WatchID id = fanotify_->addWatch(directory, listener);
    if (id) {
        qDebug().noquote() << "Watch: drive" << directory << "is watched with fanotify (a filesystem mark)";
        return id;
    }
    id = inotify_->addWatch(directory, listener);
    if (id)
        qDebug().noquote() << "Watch: drive" << directory << "is watched with inotify (a watch per folder)";
    return id;
}

void CFileWatcher::removeWatch(const QString& directory)
{
    fanotify_->removeWatch(directory);
    inotify_->removeWatch(directory);
}

void CFileWatcher::removeWatch(WatchID watchid)
{
    if (isFanotifyId(watchid))
        fanotify_->removeWatch(watchid);
    else
        inotify_->removeWatch(watchid);
}

void CFileWatcher::update()
{
    fanotify_->update();
    inotify_->update();
}

void CFileWatcher::setExcludedFolders(const QStringList& folders)
{
    fanotify_->setExcludedFolders(folders);
    inotify_->setExcludedFolders(folders);
}

void CFileWatcher::setOwnFolders(const QStringList& folders)
{
    // Inotify is not told, so a drive that fell back to it is watched without this list.
    fanotify_->setOwnFolders(folders);
}

bool CFileWatcher::isActive(WatchID watchid) const
{
    return isFanotifyId(watchid) ? fanotify_->isActive(watchid) : inotify_->isActive(watchid);
}

void CFileWatcher::setEndedHandler(std::function<void(WatchID)> handler)
{
    fanotify_->setEndedHandler(handler);
    // The move must come last: fanotify needs its own copy first.
    inotify_->setEndedHandler(std::move(handler));
}

QString CFileWatcher::kindOf(WatchID watchid) const
{
    // Checked first because the bit alone would call an ended watch, or id 0, "inotify".
    if (!isActive(watchid))
        return QString();
    return isFanotifyId(watchid) ? QStringLiteral("fanotify") : QStringLiteral("inotify");
}

WatchCounts CFileWatcher::countsOf(WatchID watchid) const
{
    return isFanotifyId(watchid) ? fanotify_->countsOf(watchid) : WatchCounts();
}

}  // namespace FW
