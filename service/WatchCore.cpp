/*
 * Holds the part of folder watching that does not depend on how events are read: the table of
 * watches, their shutdown, the delivery of notices and the walk through a folder tree. A watch is
 * filled by placeWatch, given its id and descriptor, then handed to keep, which ties its notifier
 * and timer to it. Writes gather in pendingModify until the timer flushes them through report to
 * the listener. Paths stay raw bytes relative to the root until report turns them into text.
 */
#include "service/WatchCore.h"

#include <QDebug>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace FW {

namespace {

// Plain writes to one path within this time give one written notice.
constexpr int kModifyCoalesceMs = 500;

}  // namespace

// Some file systems leave d_type unknown, so the entry is then looked up without following links.
// In that case whatever is neither folder nor regular file, a pipe for instance, comes back as
// DT_LNK.
unsigned char entryType(int dirFd, const struct dirent* e)
{
    if (e->d_type != DT_UNKNOWN)
        return e->d_type;
    struct stat cs;
    if (fstatat(dirFd, e->d_name, &cs, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    return S_ISDIR(cs.st_mode) ? DT_DIR : S_ISREG(cs.st_mode) ? DT_REG : DT_LNK;
}

QByteArray joinRel(const QByteArray& dir, const QByteArray& name)
{
    return dir.isEmpty() ? name : dir + '/' + name;
}

// An empty folder means the watch's root, so every relative path is below it. The separator check
// keeps siblings apart: "a/bc" is not below "a/b", while "a/b/c" is.
bool isAtOrBelow(const QByteArray& path, const QByteArray& folder)
{
    if (folder == "/")
        return path.startsWith('/');
    return path == folder || folder.isEmpty() ||
           (path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == '/');
}

// path must be at or below from, which is not checked here: "a/b/c" moved from "a/b" to "x" keeps
// "/c" and gives "x/c".
QByteArray movedPath(const QByteArray& path, const QByteArray& from, const QByteArray& to)
{
    return to + path.mid(from.size());
}

WatchEntry::WatchEntry() = default;
WatchEntry::~WatchEntry() = default;

QByteArray WatchEntry::absolute(const QByteArray& rel) const
{
    if (rel.isEmpty())
        return root;
    return root.endsWith('/') ? root + rel : root + '/' + rel;
}

CFileWatcherCore::CFileWatcherCore() = default;
CFileWatcherCore::~CFileWatcherCore() = default;

void CFileWatcherCore::setExcludedFolders(const QStringList& folders)
{
    excluded_.clear();
    for (const QString& f : folders)
        excluded_.insert(QFile::encodeName(f));
}

bool CFileWatcherCore::isActive(WatchID watchid) const
{
    auto it = watches_.find(watchid);
    return it != watches_.end() && it->second->active;
}

void CFileWatcherCore::removeWatch(WatchID watchid)
{
    auto it = watches_.find(watchid);
    if (it == watches_.end())
        return;
    endWatch(it->second.get());
    watches_.erase(it);
}

void CFileWatcherCore::removeWatch(const QString& directory)
{
    const QByteArray root = watchRoot(directory);
    for (auto& kv : watches_) {
        if (kv.second->root == root) {
            // The erase invalidates the loop's iterator, so the loop must be left at once.
            removeWatch(kv.first);
            return;
        }
    }
}

void CFileWatcherCore::handleAction(WatchEntry* watch, const QString& filename, uint32_t action)
{
    watch->listener->handleFileAction(watch->id, watch->folder, filename, action);
}

bool CFileWatcherCore::placeWatch(WatchEntry* w, const QString& directory, struct stat* st)
{
    w->root = watchRoot(directory);
    w->folder = QFile::decodeName(w->root);
    if (!w->folder.endsWith(QLatin1Char('/')))
        w->folder += QLatin1Char('/');
    // lstat does not follow a link, so a root whose last component is one is refused.
    if (lstat(w->root.constData(), st) != 0 || !S_ISDIR(st->st_mode))
        return false;
    w->device = st->st_dev;
    return true;
}

std::unique_ptr<QTimer> CFileWatcherCore::singleShot(std::function<void()> onTimeout, int intervalMs)
{
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setInterval(intervalMs);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(onTimeout));
    return timer;
}

// The entry needs its id and open descriptor before this call. The callbacks may hold the raw
// pointer because the entry owns the notifier and timer, whose connections end with them.
WatchID CFileWatcherCore::keep(std::unique_ptr<WatchEntry> w, std::function<void()> onRead)
{
    WatchEntry* raw = w.get();
    w->notifier = std::make_unique<QSocketNotifier>(w->fd, QSocketNotifier::Read);
    QObject::connect(w->notifier.get(), &QSocketNotifier::activated, w->notifier.get(), std::move(onRead));
    w->modifyTimer = singleShot([this, raw] { flushModified(raw); }, kModifyCoalesceMs);
    const WatchID id = w->id;
    watches_[id] = std::move(w);
    return id;
}

void CFileWatcherCore::endWatch(WatchEntry* w)
{
    w->active = false;
    // The notifier stays (disabled) until the entry goes: this may run
    // inside its own signal.
    if (w->notifier)
        w->notifier->setEnabled(false);
    if (w->modifyTimer)
        w->modifyTimer->stop();
    if (w->fd >= 0)
        ::close(w->fd);
    // With -1 here a second call closes nothing, rather than a descriptor number that may have
    // been reused since.
    w->fd = -1;
    w->pendingModify.clear();
}

void CFileWatcherCore::endAll()
{
    for (auto& kv : watches_)
        if (kv.second->active)
            endWatch(kv.second.get());
}

void CFileWatcherCore::watchLost(WatchEntry* w)
{
    if (w->active)
        endWatch(w);
    if (ended_)
        ended_(w->id);
}

void CFileWatcherCore::report(WatchEntry* w, const QByteArray& rel, uint32_t action)
{
    QString name = QString::fromUtf8(rel);
    // Decoding replaces invalid bytes, so such a name does not survive the round trip and would
    // point the listener to a file that does not exist.
    if (name.toUtf8() != rel) {
        qDebug() << "Skipped a file name that is not UTF-8:" << w->absolute(rel);
        return;
    }
    handleAction(w, name, action);
}

void CFileWatcherCore::noteWrite(WatchEntry* w, const QByteArray& rel)
{
    w->pendingModify.insert(rel);
    // A running timer is not restarted, so a file written without pause is still reported: writes
    // at 0, 200 and 400 ms give one notice at about 500 ms.
    if (!w->modifyTimer->isActive())
        w->modifyTimer->start();
}

void CFileWatcherCore::flushModified(WatchEntry* w)
{
    // Taken out before reporting, so that a write noted during a report joins the next batch
    // instead of changing the set being looped over.
    const QSet<QByteArray> paths = std::move(w->pendingModify);
    w->pendingModify.clear();
    for (const QByteArray& rel : paths) {
        if (!w->active)
            return;
        report(w, rel, Written);
    }
}

void CFileWatcherCore::movePendingWrites(WatchEntry* w, const QByteArray& from, const QByteArray& to, bool isDir)
{
    // Collected apart, since inserting into the set during the loop could invalidate its iterator
    // or rename a path twice.
    QSet<QByteArray> moved;
    for (auto it = w->pendingModify.begin(); it != w->pendingModify.end();) {
        if (*it == from || (isDir && isAtOrBelow(*it, from))) {
            moved.insert(movedPath(*it, from, to));
            it = w->pendingModify.erase(it);
        } else {
            ++it;
        }
    }
    w->pendingModify.unite(moved);
}

void CFileWatcherCore::walkFolders(WatchEntry* w, const WalkedFolder& top, QList<QByteArray>* files,
                                   const EnterFolder& enter, const MissedFolder& missed)
{
    // A stack of its own instead of recursion: deep trees don't use up the call stack, and only
    // one folder is open at a time.
    std::vector<WalkedFolder> pending{top};
    while (!pending.empty() && w->active) {
        const WalkedFolder f = std::move(pending.back());
        pending.pop_back();
        const int fd =
            ::open(w->absolute(f.rel).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            if (missed)
                missed(f, errno);
            continue;
        }
        struct stat st;
        // Folders on another device are not entered, so the walk stays on the root's file system.
        // A negative result from enter skips the folder and all below it; any other is passed to
        // its subfolders as their tag.
        const int tag = fstat(fd, &st) == 0 && st.st_dev == w->device ? enter(f, fd, st) : -1;
        DIR* d = tag >= 0 ? fdopendir(fd) : nullptr;
        // fdopendir takes over the descriptor only on success, after which closedir closes it;
        // otherwise it is still ours to close.
        if (!d) {
            ::close(fd);
            continue;
        }
        while (struct dirent* e = readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                continue;
            const unsigned char type = entryType(fd, e);
            QByteArray childRel = joinRel(f.rel, QByteArray(e->d_name));
            if (type == DT_DIR)
                pending.push_back({std::move(childRel), tag});
            else if (type == DT_REG && files)
                files->append(std::move(childRel));
        }
        closedir(d);
    }
}

}  // namespace FW
