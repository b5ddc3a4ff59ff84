#include "service/CWatcher.h"

#include "service/IExtensionStore.h"
#include "service/IIndexSink.h"
#include "store/CDocFile.h"
#include "store/Utilities.h"
#include "support/Limits.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <sys/stat.h>

namespace {

// The pause before each drive's watch is armed.
constexpr unsigned long kArmDelayMs = 500;
constexpr int kRunSleepMs = 1000;
constexpr int kRunSleepStepMs = 100;
// How often a drive whose watch could not be armed again is tried.
constexpr int kRetryMs = 30000;
// The pause before a search for a file's other names: the links made and
// the files written together (a copy of a linked tree) share one search.
constexpr int kNameSearchDelayMs = 2000;

enum class Kind { Missing, Regular, Folder, Other };

// What the path is now, without following a link.
Kind kindOf(const QString& path, struct stat* out = nullptr)
{
    struct stat st;
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return Kind::Missing;
    if (out)
        *out = st;
    if (S_ISREG(st.st_mode))
        return Kind::Regular;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    return Kind::Other;
}

}  // namespace

void CChangeListener::handleFileAction(FW::WatchID, const QString& dir, const QString& filename,
                                       uint32_t action)
{
    const QString path = dir + filename;
    const PathKind kind = (action & FW::FolderFlag) ? PathKind::kFolder : PathKind::kFile;
    switch (action & ~FW::FolderFlag) {
    case FW::Add:
        watcher_->onAdded(path);
        break;
    case FW::Delete:
        // A folder's own deletion: its files' came before it.
        if (kind == PathKind::kFile)
            watcher_->onRemoved(path);
        break;
    case FW::Modified:
        watcher_->onModified(path);
        break;
    case FW::Written:
        watcher_->onWritten(path);
        break;
    case FW::RemovedFolder:
        watcher_->onFolderRemoved(path);
        break;
    case FW::RenamedOld:
        oldPath_ = path;
        break;
    case FW::RenamedNew:
        watcher_->onRenamed(oldPath_, path, kind);
        break;
    default:
        qDebug() << "File: " << path << " has an unknown event.";
        break;
    }
}

CWatcher::CWatcher(IIndexSink* indexer, IExtensionStore* store, DriveSource drives, QObject* parent)
    : QThread(parent), indexer_(indexer), store_(store), listener_(this), drives_(std::move(drives))
{
    reloadExtensions();
}

CWatcher::~CWatcher()
{
    stop();
}

bool CWatcher::start()
{
    stopFlag_ = false;
    const ScanDriveList drives = drives_ ? drives_() : ScanDriveList();
    QStringList roots;
    for (const ScanDrive& d : drives)
        roots.append(d.root);
    watcher_.setExcludedFolders(roots);
    // Queued: the watch layer reports from inside its own notice handling,
    // where the ended watch must not be replaced yet.
    watcher_.setEndedHandler([this](FW::WatchID id) {
        QMetaObject::invokeMethod(this, [this, id] { watchEnded(id); }, Qt::QueuedConnection);
    });
    retryTimer_ = std::make_unique<QTimer>();
    retryTimer_->setInterval(kRetryMs);
    QObject::connect(retryTimer_.get(), &QTimer::timeout, retryTimer_.get(), [this] {
        if (armDeadWatches() && rescan_)
            rescan_();
    });
    nameSearch_ = std::make_unique<QTimer>();
    nameSearch_->setSingleShot(true);
    nameSearch_->setInterval(kNameSearchDelayMs);
    QObject::connect(nameSearch_.get(), &QTimer::timeout, nameSearch_.get(), [this] {
        if (rescan_)
            rescan_();
    });
    for (const ScanDrive& d : drives) {
        if (!d.readable || !QFileInfo(d.root).isReadable())
            continue;
        QThread::msleep(kArmDelayMs);
        DriveWatch dw;
        dw.drive = d;
        dw.id = watcher_.addWatch(d.root, &listener_);
        if (dw.id)
            watchIds_.append(dw.id);
        else
            qDebug() << "Watch: " << d.root << " cannot be watched now; trying again later";
        driveWatches_.append(dw);
    }
    for (const DriveWatch& dw : driveWatches_)
        if (!dw.id)
            retryTimer_->start();
    QThread::start();
    return true;
}

void CWatcher::watchEnded(FW::WatchID id)
{
    for (DriveWatch& dw : driveWatches_) {
        if (dw.id != id)
            continue;
        watcher_.removeWatch(id);
        watchIds_.removeAll(id);
        dw.id = 0;
        qDebug() << "Watch: " << dw.drive.root << " lost its watch; watching it again";
        if (armDeadWatches() && rescan_)
            rescan_();
        return;
    }
}

bool CWatcher::armDeadWatches()
{
    bool revived = false;
    bool dead = false;
    for (DriveWatch& dw : driveWatches_) {
        if (dw.id)
            continue;
        dw.id = watcher_.addWatch(dw.drive.root, &listener_);
        if (dw.id) {
            watchIds_.append(dw.id);
            revived = true;
        } else {
            dead = true;
        }
    }
    if (retryTimer_) {
        if (dead && !retryTimer_->isActive())
            retryTimer_->start();
        else if (!dead)
            retryTimer_->stop();
    }
    return revived;
}

void CWatcher::reviveWatches()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            logCounts();
            if (armDeadWatches() && rescan_)
                rescan_();
        },
        Qt::QueuedConnection);
}

void CWatcher::logCounts() const
{
    for (const DriveWatch& dw : driveWatches_) {
        if (!dw.id || watcher_.kindOf(dw.id) != QLatin1String("fanotify"))
            continue;
        const FW::WatchCounts c = watcher_.countsOf(dw.id);
        qDebug().noquote() << QStringLiteral("Watch: drive %1 has read %2 notices, %3 of them about nothing on it "
                                             "and %4 about the service's own folders; %5 folders elsewhere are "
                                             "kept quiet")
                                  .arg(dw.drive.root)
                                  .arg(c.notices)
                                  .arg(c.outside)
                                  .arg(c.own)
                                  .arg(c.silenced);
    }
}

bool CWatcher::stop()
{
    stopFlag_ = true;
    return wait();
}

void CWatcher::run()
{
    while (!stopFlag_) {
        watcher_.update();
        for (int slept = 0; slept < kRunSleepMs && !stopFlag_; slept += kRunSleepStepMs)
            QThread::msleep(kRunSleepStepMs);
    }
}

void CWatcher::reloadExtensions()
{
    // A new list is built first, so no notice sees a half-filled one, and a
    // store failure keeps the old list.
    QStringList fresh;
    try {
        fresh = store_->indexStatExtensions();
    } catch (...) {
        qDebug() << "Watch: the extension list could not be read";
        return;
    }
    boost::mutex::scoped_lock lock(mutex_);
    extensions_.swap(fresh);
}

bool CWatcher::hasWatchedExtension(const QString& path)
{
    boost::mutex::scoped_lock lock(mutex_);
    for (const QString& ext : extensions_)
        if (!ext.isEmpty() && path.endsWith(ext, Qt::CaseInsensitive))
            return true;
    return false;
}

bool CWatcher::isWatchedFile(const QString& path)
{
    return kindOf(path) != Kind::Folder && isWatchedName(path);
}

bool CWatcher::isWatchedName(const QString& path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    return !isTempFile(name, QString()) && hasWatchedExtension(path);
}

void CWatcher::onAdded(const QString& path)
{
    // A new file's content arrives as a modification; a new name for a
    // file that has one already (a hard link) brings its content with it.
    struct stat st;
    if (isWatchedFile(path) && lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_nlink > 1)
        reportChange(path, false);
}

void CWatcher::onModified(const QString& path) { reportChange(path, false); }

void CWatcher::onWritten(const QString& path) { reportChange(path, true); }

void CWatcher::reportChange(const QString& path, bool rewritten)
{
    if (!isWatchedFile(path))
        return;
    // A path that is gone (or never was a regular file) has no time to
    // store: storing one would keep the file from being indexed later.
    struct stat st;
    const Kind kind = kindOf(path, &st);
    if (kind == Kind::Missing)
        awaitRename(path, rewritten);
    if (kind != Kind::Regular)
        return;
    report(path, st, rewritten);
    if (st.st_nlink < 2)
        return;
    indexer_->noteLinked(path, uint64_t(st.st_dev), uint64_t(st.st_ino));
    // Written through one name, the file has changed under every other.
    if (!rewritten)
        return;
    const QStringList names = indexer_->linkedNames(uint64_t(st.st_dev), uint64_t(st.st_ino));
    for (const QString& other : names)
        if (other != path && isWatchedFile(other))
            report(other, st, true);
    // A name listed while it was the file's only one was not noted: a new
    // enumeration lists it with the link count it has now, and the time the
    // write gave it has it read again.
    if (uint64_t(names.size()) < uint64_t(st.st_nlink) &&
        indexer_->searchOtherNames(uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_nlink)) &&
        nameSearch_ && !nameSearch_->isActive())
        nameSearch_->start();
}

void CWatcher::report(const QString& path, const struct stat& st, bool rewritten)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    auto doc = std::make_shared<CDocFile>(path, suffix, qint64(st.st_mtim.tv_sec));
    doc->size() = qint64(st.st_size);
    doc->timeNanos() = qint64(st.st_mtim.tv_nsec);
    doc->rewritten() = rewritten;
    indexer_->addFile(doc);
    qDebug() << "Modify: " << path;
}

void CWatcher::onRemoved(const QString& path)
{
    // The notice said it was a file, whatever stands at the path now.
    if (!isWatchedName(path))
        return;
    indexer_->removeFile(path);
    qDebug() << "Remove: " << path;
}

void CWatcher::onFolderRemoved(const QString& path)
{
    // Whatever its name: the files below it were indexed by their own.
    indexer_->removeFolder(path);
    qDebug() << "Remove: " << path;
}

void CWatcher::onRenamed(const QString& oldPath, const QString& newPath, PathKind kind)
{
    // Decided from the notice alone: by now the path may have moved on or
    // be gone, and the renames must reach the index in the order they
    // happened.
    if (kind == PathKind::kFolder) {
        // Whatever its new name: the files below it keep theirs.
        indexer_->renameFile(oldPath, newPath, PathKind::kFolder);
        qDebug() << "Rename: " << oldPath << " to " << newPath;
        followAwaiting(oldPath, newPath, kind);
        return;
    }
    const QFileInfo newInfo(newPath);
    const bool oldWatched = isWatchedName(oldPath);
    const bool newWatched = !isTempFile(newInfo.fileName(), newInfo.suffix()) && isWatchedName(newPath);
    if (oldWatched && newWatched) {
        indexer_->renameFile(oldPath, newPath, PathKind::kFile);
        qDebug() << "Rename: " << oldPath << " to " << newPath;
    } else if (oldWatched) {
        // Renamed to a name that is not indexed: the old row would name a
        // file that no longer exists.
        onRemoved(oldPath);
    } else if (newWatched) {
        // A save through a temporary file ends with a rename onto the
        // watched name: the file's content is new.
        onWritten(newPath);
    }
    followAwaiting(oldPath, newPath, kind);
}

void CWatcher::awaitRename(const QString& path, bool rewritten)
{
    awaiting_.append({path, rewritten});
    while (awaiting_.size() > brisel::limits::kMaxChangesAwaitingRename)
        awaiting_.removeFirst();
}

void CWatcher::followAwaiting(const QString& oldPath, const QString& newPath, PathKind kind)
{
    if (awaiting_.isEmpty())
        return;
    const QString below = oldPath + QLatin1Char('/');
    QList<Awaiting> found;
    for (auto it = awaiting_.begin(); it != awaiting_.end();) {
        if (it->path == oldPath)
            it->path = newPath;
        else if (kind == PathKind::kFolder && it->path.startsWith(below))
            it->path = newPath + it->path.mid(oldPath.size());
        else {
            ++it;
            continue;
        }
        if (kindOf(it->path) == Kind::Regular) {
            found.append(*it);
            it = awaiting_.erase(it);
        } else {
            ++it;
        }
    }
    for (const Awaiting& a : found)
        reportChange(a.path, a.rewritten);
}
