#include "service/CFileWatcherInotify.h"

#include "support/Limits.h"

#include <QDebug>
#include <QFile>
#include <QElapsedTimer>
#include <QHash>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace FW {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// A move's two halves usually come in one read; when a read ends between
// them, the second half is waited for this long before the first counts as
// a move out of the drive.
constexpr int kPairWaitMs = 10;
// Plain writes to one path within this time give one modified notice.
constexpr int kModifyCoalesceMs = 500;
// A burst of folder changes is checked against the watches this long after
// its first change; a check waits for unread notices at most this many times.
constexpr int kFolderCheckDelayMs = 250;
constexpr int kMaxCheckRounds = 40;
// The parent of a folder table entry not placed yet.
constexpr int kNoParent = -2;

QByteArray joinRel(const QByteArray& dir, const QByteArray& name)
{
    return dir.isEmpty() ? name : dir + '/' + name;
}

}  // namespace

struct FileSeen {
    int64_t mtimeNs = 0;
    int64_t size = 0;
};

// A watched folder: where the notices put it, what it is on the disk, and
// the watched folders directly inside it (the tree as the watches know it).
struct WatchedFolder {
    QByteArray rel;
    ino_t inode = 0;
    int parent = -1;  // the watch of the folder holding it; -1 for the root
    int children = 0;
};

struct WatchEntry {
    WatchID id = 0;
    int fd = -1;
    QByteArray root;    // the watched folder's bytes, without a trailing "/" (except "/")
    QString folder;     // the watched folder with a trailing "/"
    dev_t device = 0;
    IFileWatchListener* listener = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> pairTimer;
    std::unique_ptr<QTimer> modifyTimer;
    bool active = false;
    bool limitReported = false;
    // False once a folder of the tree could not be watched.
    bool complete = true;
    // The folders that could not be watched (each with all below it), their
    // files as the last rescan saw them, and the rescan under way.
    QSet<QByteArray> unwatched;
    QHash<QByteArray, FileSeen> seen;
    std::unique_ptr<QTimer> rescanTimer;
    std::vector<QByteArray> rescanPending;  // folders left to visit in this pass
    QSet<QByteArray> rescanFound;           // files found in this pass
    QElapsedTimer sincePass;                // since the last pass began
    bool baseline = true;                   // the first pass reports nothing
    QHash<int, WatchedFolder> folders;  // watch descriptor -> folder
    QHash<ino_t, int> byInode;          // a watched folder's inode -> its watch descriptor
    // The folders whose subfolders changed since the last check (by watch,
    // so that renames read meanwhile are followed), and the check's timer.
    QSet<int> touched;
    std::unique_ptr<QTimer> checkTimer;
    int checkRounds = 0;  // checks put off or left unfinished in a row
    // The first half of a move, until its second half arrives.
    bool hasPendingMove = false;
    uint32_t pendingCookie = 0;
    QByteArray pendingFrom;
    bool pendingIsDir = false;
    QSet<QByteArray> pendingModify;
    std::vector<char> buffer;

    QByteArray absolute(const QByteArray& rel) const
    {
        if (rel.isEmpty())
            return root;
        return root.endsWith('/') ? root + rel : root + '/' + rel;
    }
};

bool CFileWatcherInotify::nextEvent(const char* buffer, size_t size, size_t* pos, struct inotify_event* event,
                                    QByteArray* name)
{
    // Every event, and the name after it, lies inside the bytes returned.
    if (*pos > size || size - *pos < sizeof(struct inotify_event))
        return false;
    std::memcpy(event, buffer + *pos, sizeof *event);
    const size_t room = size - *pos - sizeof(struct inotify_event);
    if (event->len > room)
        return false;
    const char* namePtr = buffer + *pos + sizeof(struct inotify_event);
    *name = QByteArray(namePtr, int(strnlen(namePtr, event->len)));
    *pos += sizeof(struct inotify_event) + event->len;
    return true;
}

CFileWatcherInotify::CFileWatcherInotify() = default;

CFileWatcherInotify::~CFileWatcherInotify()
{
    for (auto& kv : watches_)
        endWatch(kv.second.get());
}

void CFileWatcherInotify::setExcludedFolders(const QStringList& folders)
{
    excluded_.clear();
    for (const QString& f : folders)
        excluded_.insert(QFile::encodeName(f));
}

bool CFileWatcherInotify::isActive(WatchID watchid) const
{
    auto it = watches_.find(watchid);
    return it != watches_.end() && it->second->active;
}

WatchID CFileWatcherInotify::addWatch(const QString& directory, IFileWatchListener* listener)
{
    // The id is taken also when the watch cannot be made.
    WatchID id = ++lastWatchId_;
    auto w = std::make_unique<WatchEntry>();
    w->id = id;
    w->listener = listener;
    w->root = watchRoot(directory);
    w->folder = QFile::decodeName(w->root);
    if (!w->folder.endsWith(QLatin1Char('/')))
        w->folder += QLatin1Char('/');
    struct stat st;
    if (lstat(w->root.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    w->device = st.st_dev;
    w->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->fd < 0)
        return 0;
    w->buffer.resize(brisel::limits::kWatchReadBufferBytes);
    w->active = true;
    addTree(w.get(), QByteArray(), -1, nullptr);
    if (w->folders.isEmpty()) {
        ::close(w->fd);
        return 0;
    }
    WatchEntry* raw = w.get();
    w->notifier = std::make_unique<QSocketNotifier>(w->fd, QSocketNotifier::Read);
    QObject::connect(w->notifier.get(), &QSocketNotifier::activated, w->notifier.get(),
                     [this, raw] { readEvents(raw); });
    w->pairTimer = std::make_unique<QTimer>();
    w->pairTimer->setSingleShot(true);
    QObject::connect(w->pairTimer.get(), &QTimer::timeout, w->pairTimer.get(),
                     [this, raw] { flushPendingMove(raw); });
    w->modifyTimer = std::make_unique<QTimer>();
    w->modifyTimer->setSingleShot(true);
    QObject::connect(w->modifyTimer.get(), &QTimer::timeout, w->modifyTimer.get(),
                     [this, raw] { flushModified(raw); });
    w->checkTimer = std::make_unique<QTimer>();
    w->checkTimer->setSingleShot(true);
    w->checkTimer->setInterval(kFolderCheckDelayMs);
    QObject::connect(w->checkTimer.get(), &QTimer::timeout, w->checkTimer.get(),
                     [this, raw] { checkTouched(raw); });
    watches_[id] = std::move(w);
    return id;
}

void CFileWatcherInotify::removeWatch(WatchID watchid)
{
    auto it = watches_.find(watchid);
    if (it == watches_.end())
        return;
    endWatch(it->second.get());
    watches_.erase(it);
}

void CFileWatcherInotify::removeWatch(const QString& directory)
{
    const QByteArray root = watchRoot(directory);
    for (auto& kv : watches_) {
        if (kv.second->root == root) {
            removeWatch(kv.first);
            return;
        }
    }
}

void CFileWatcherInotify::update()
{
    // The notices arrive through the socket notifiers on the thread that
    // added the watches; there is nothing to poll.
}

void CFileWatcherInotify::handleAction(WatchEntry* watch, const QString& filename, uint32_t action)
{
    watch->listener->handleFileAction(watch->id, watch->folder, filename, action);
}

void CFileWatcherInotify::endWatch(WatchEntry* w)
{
    if (!w->active)
        return;
    w->active = false;
    if (w->notifier)
        w->notifier->setEnabled(false);
    if (w->pairTimer)
        w->pairTimer->stop();
    if (w->modifyTimer)
        w->modifyTimer->stop();
    if (w->checkTimer)
        w->checkTimer->stop();
    // The notifier stays (disabled) until the entry goes: this may run
    // inside its own signal.
    if (w->fd >= 0)
        ::close(w->fd);
    w->fd = -1;
    w->folders.clear();
    w->byInode.clear();
    w->touched.clear();
    w->pendingModify.clear();
    w->hasPendingMove = false;
    if (w->rescanTimer)
        w->rescanTimer->stop();
    w->unwatched.clear();
    w->seen.clear();
    w->rescanPending.clear();
    w->rescanFound.clear();
}

void CFileWatcherInotify::watchLost(WatchEntry* w)
{
    endWatch(w);
    if (ended_)
        ended_(w->id);
}

void CFileWatcherInotify::report(WatchEntry* w, const QByteArray& rel, uint32_t action)
{
    QString name = QString::fromUtf8(rel);
    if (name.toUtf8() != rel) {
        qDebug() << "Skipped a file name that is not UTF-8:" << w->absolute(rel);
        return;
    }
    handleAction(w, name, action);
}

void CFileWatcherInotify::addTree(WatchEntry* w, const QByteArray& rel, int parentWd, QList<QByteArray>* files)
{
    struct Folder {
        QByteArray rel;
        int parentWd;
    };
    std::vector<Folder> pending{{rel, parentWd}};
    while (!pending.empty() && w->active) {
        const Folder f = std::move(pending.back());
        pending.pop_back();
        const QByteArray abs = w->absolute(f.rel);
        // Opened first and watched through its descriptor: the watch, the
        // inode and the listing are of one folder, wherever it moves.
        const int fd = ::open(abs.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                // Not where the notices put it: moved on before its notice
                // was read (it, or a folder above it, renamed), or removed.
                // The folder that held it is read again once the notices
                // that followed are in.
                touch(w, f.parentWd);
            } else if (errno != ELOOP) {
                cannotWatch(w, f.rel, errno);
            }
            continue;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_dev != w->device || (!f.rel.isEmpty() && excluded_.contains(abs))) {
            ::close(fd);
            continue;
        }
        const int wd = watchDescriptor(w, fd, abs);
        if (wd < 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                cannotWatch(w, f.rel, errno);
            ::close(fd);
            continue;
        }
        watchFolder(w, wd, f.rel, st.st_ino, f.parentWd);
        DIR* d = fdopendir(fd);
        if (!d) {
            ::close(fd);
            continue;
        }
        while (struct dirent* e = readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat cs;
                if (fstatat(fd, e->d_name, &cs, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(cs.st_mode) ? DT_DIR : S_ISREG(cs.st_mode) ? DT_REG : DT_LNK;
            }
            QByteArray childRel = joinRel(f.rel, QByteArray(e->d_name));
            if (type == DT_DIR)
                pending.push_back({childRel, wd});
            else if (type == DT_REG && files)
                files->append(childRel);
        }
        closedir(d);
    }
}

int CFileWatcherInotify::watchDescriptor(WatchEntry* w, int fd, const QByteArray& abs)
{
    // Through /proc the name is the open folder itself; without /proc, its path.
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const int wd = inotify_add_watch(w->fd, link.constData(), kWatchMask & ~uint32_t(IN_DONT_FOLLOW));
    if (wd >= 0 || errno != ENOENT)
        return wd;
    return inotify_add_watch(w->fd, abs.constData(), kWatchMask);
}

void CFileWatcherInotify::cannotWatch(WatchEntry* w, const QByteArray& rel, int error)
{
    w->complete = false;
    if (error == ENOSPC && !w->limitReported) {
        w->limitReported = true;
        qDebug() << "Watch: the inotify watch limit is reached; folders from" << w->absolute(rel)
                 << "on are rescanned every" << brisel::limits::kRescanPeriodMs / 1000 << "seconds instead";
    }
    w->unwatched.insert(rel);
    startRescans(w);
}

void CFileWatcherInotify::watchFolder(WatchEntry* w, int wd, const QByteArray& rel, ino_t inode, int parentWd)
{
    auto it = w->folders.find(wd);
    if (it == w->folders.end()) {
        it = w->folders.insert(wd, WatchedFolder());
        it->parent = kNoParent;
    }
    if (it->parent != parentWd) {
        // Found again elsewhere (a walk of a folder already watched).
        adoptBy(w, it->parent, -1);
        adoptBy(w, parentWd, 1);
        it->parent = parentWd;
    }
    if (it->inode != inode) {
        auto old = w->byInode.find(it->inode);
        if (old != w->byInode.end() && old.value() == wd)
            w->byInode.erase(old);
    }
    it->rel = rel;
    it->inode = inode;
    w->byInode.insert(inode, wd);
}

void CFileWatcherInotify::adoptBy(WatchEntry* w, int parentWd, int change)
{
    auto p = w->folders.find(parentWd);
    if (p != w->folders.end())
        p->children += change;
}

void CFileWatcherInotify::forgetFolder(WatchEntry* w, int wd)
{
    auto it = w->folders.find(wd);
    if (it == w->folders.end())
        return;
    adoptBy(w, it->parent, -1);
    auto byInode = w->byInode.find(it->inode);
    if (byInode != w->byInode.end() && byInode.value() == wd)
        w->byInode.erase(byInode);
    w->folders.erase(it);
}

void CFileWatcherInotify::renameTree(WatchEntry* w, const QByteArray& from, const QByteArray& to, bool isDir,
                                     int toParentWd)
{
    const QByteArray prefix = from + '/';
    if (isDir) {
        int movedWd = -1;
        for (auto it = w->folders.begin(); it != w->folders.end(); ++it) {
            if (it->rel == from) {
                it->rel = to;
                movedWd = it.key();
            } else if (it->rel.startsWith(prefix)) {
                it->rel = to + it->rel.mid(from.size());
            }
        }
        auto moved = w->folders.find(movedWd);
        if (moved != w->folders.end() && moved->parent != toParentWd) {
            adoptBy(w, moved->parent, -1);
            adoptBy(w, toParentWd, 1);
            moved->parent = toParentWd;
        }
        renameUnwatched(w, from, to);
    }
    // Writes still being coalesced follow their file to its new path.
    QSet<QByteArray> moved;
    for (auto it = w->pendingModify.begin(); it != w->pendingModify.end();) {
        if (*it == from || (isDir && it->startsWith(prefix))) {
            moved.insert(to + it->mid(from.size()));
            it = w->pendingModify.erase(it);
        } else {
            ++it;
        }
    }
    w->pendingModify.unite(moved);
}

void CFileWatcherInotify::removeTree(WatchEntry* w, const QByteArray& rel)
{
    forgetUnwatched(w, rel);
    const QByteArray prefix = rel + '/';
    std::vector<int> gone;
    for (auto it = w->folders.cbegin(); it != w->folders.cend(); ++it)
        if (it->rel == rel || it->rel.startsWith(prefix))
            gone.push_back(it.key());
    for (int wd : gone) {
        inotify_rm_watch(w->fd, wd);
        forgetFolder(w, wd);
    }
}

void CFileWatcherInotify::newFolder(WatchEntry* w, const QByteArray& rel, int parentWd)
{
    QList<QByteArray> files;
    addTree(w, rel, parentWd, &files);
    touch(w, parentWd);
    report(w, rel, Add);
    // Written before its watch existed, maybe.
    for (const QByteArray& f : files)
        report(w, f, Written);
}

void CFileWatcherInotify::touch(WatchEntry* w, int wd)
{
    if (wd < 0 || !w->active)
        return;
    w->touched.insert(wd);
    if (!w->checkTimer->isActive())
        w->checkTimer->start();
}

bool CFileWatcherInotify::hasUnreadNotices(const WatchEntry* w)
{
    int bytes = 0;
    return w->hasPendingMove || (ioctl(w->fd, FIONREAD, &bytes) == 0 && bytes > 0);
}

void CFileWatcherInotify::checkTouched(WatchEntry* w)
{
    if (!w->active || w->touched.isEmpty())
        return;
    // Against the notices all read: a folder whose notice is still queued
    // is on its way, not missing. A storm that never lets the queue empty
    // puts the check off only so often.
    if (hasUnreadNotices(w) && ++w->checkRounds < kMaxCheckRounds) {
        w->checkTimer->start();
        return;
    }
    std::vector<MissingFolder> missing;
    QSet<int> elsewhere;
    for (int wd : qAsConst(w->touched))
        if (!checkFolder(w, wd, &missing))
            elsewhere.insert(wd);
    w->touched.clear();
    int found = 0;
    for (const MissingFolder& m : missing) {
        if (w->byInode.contains(m.inode) || !w->active)
            continue;  // watched meanwhile, through another path
        const int before = w->folders.size();
        newFolder(w, m.rel, m.parentWd);
        found += w->folders.size() - before;
    }
    if (found)
        qDebug().noquote() << QStringLiteral("Watch: %1 folders had no watch after a burst of folder changes "
                                             "(their notices came after they had moved); they are watched now "
                                             "and their files read again")
                                  .arg(found);
    // A folder not where its watch says: a rename of it (or above it)
    // whose notice came after this check began.
    if (!elsewhere.isEmpty() && ++w->checkRounds < kMaxCheckRounds) {
        w->touched.unite(elsewhere);
        w->checkTimer->start();
    } else if (w->touched.isEmpty()) {
        w->checkRounds = 0;
    }
}

bool CFileWatcherInotify::checkFolder(WatchEntry* w, int wd, std::vector<MissingFolder>* missing)
{
    const auto folder = w->folders.constFind(wd);
    if (folder == w->folders.cend())
        return true;  // gone since
    const QByteArray dirRel = folder->rel;
    const int fd = ::open(w->absolute(dirRel).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_ino != folder->inode) {
        ::close(fd);
        return false;
    }
    // The count of subfolders the file system keeps (two links for "." and
    // the entry in its parent, one for each subfolder's ".."): when every
    // one of them is watched there is nothing to read.
    if (st.st_nlink >= 2 && st.st_nlink - 2 == nlink_t(folder->children)) {
        ::close(fd);
        return true;
    }
    DIR* d = fdopendir(fd);
    if (!d) {
        ::close(fd);
        return true;
    }
    while (struct dirent* e = readdir(d)) {
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)
            continue;
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..") || w->byInode.contains(e->d_ino))
            continue;
        struct stat cs;
        if (fstatat(fd, e->d_name, &cs, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(cs.st_mode) ||
            cs.st_dev != w->device || w->byInode.contains(cs.st_ino))
            continue;
        const QByteArray rel = joinRel(dirRel, QByteArray(e->d_name));
        if (!w->unwatched.contains(rel) && !excluded_.contains(w->absolute(rel)))
            missing->push_back({rel, cs.st_ino, wd});
    }
    closedir(d);
    return true;
}

void CFileWatcherInotify::flushPendingMove(WatchEntry* w)
{
    if (!w->hasPendingMove)
        return;
    w->hasPendingMove = false;
    // Moved out of the watched tree: for the index it is gone, and a
    // folder with everything below it.
    if (w->pendingIsDir)
        removeTree(w, w->pendingFrom);
    w->pendingModify.remove(w->pendingFrom);
    report(w, w->pendingFrom, w->pendingIsDir ? RemovedFolder : Delete);
}

void CFileWatcherInotify::flushModified(WatchEntry* w)
{
    const QSet<QByteArray> paths = std::move(w->pendingModify);
    w->pendingModify.clear();
    for (const QByteArray& rel : paths) {
        if (!w->active)
            return;
        report(w, rel, Written);
    }
}

void CFileWatcherInotify::readEvents(WatchEntry* w)
{
    while (w->active) {
        ssize_t n = ::read(w->fd, w->buffer.data(), w->buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        w->pairTimer->stop();
        const size_t total = size_t(n);
        size_t pos = 0;
        struct inotify_event ev;
        QByteArray name;
        while (w->active && nextEvent(w->buffer.data(), total, &pos, &ev, &name)) {

            if (ev.mask & IN_Q_OVERFLOW) {
                // Notices were lost: this watch can no longer tell what
                // changed. Its owner watches again and enumerates.
                qDebug() << "Watch: notices on" << w->folder << "were lost (queue overflow)";
                watchLost(w);
                return;
            }
            auto wdIt = w->folders.constFind(ev.wd);
            if (ev.mask & IN_IGNORED) {
                if (wdIt != w->folders.cend()) {
                    const bool isRoot = wdIt->parent == -1;
                    forgetFolder(w, ev.wd);
                    if (isRoot) {
                        qDebug() << "Watch: the watched folder" << w->folder << "went away";
                        watchLost(w);
                        return;
                    }
                }
                continue;
            }
            if (wdIt == w->folders.cend() || name.isEmpty())
                continue;  // a folder no longer watched, or an event on the folder itself
            const QByteArray rel = joinRel(wdIt->rel, name);
            const bool isDir = ev.mask & IN_ISDIR;

            if (w->hasPendingMove && !((ev.mask & IN_MOVED_TO) && ev.cookie == w->pendingCookie))
                flushPendingMove(w);

            if (ev.mask & IN_MOVED_FROM) {
                w->hasPendingMove = true;
                w->pendingCookie = ev.cookie;
                w->pendingFrom = rel;
                w->pendingIsDir = isDir;
            } else if (ev.mask & IN_MOVED_TO) {
                if (w->hasPendingMove) {
                    w->hasPendingMove = false;
                    renameTree(w, w->pendingFrom, rel, isDir, ev.wd);
                    if (isDir)
                        touch(w, ev.wd);
                    const uint32_t folder = isDir ? FolderFlag : 0;
                    report(w, w->pendingFrom, RenamedOld | folder);
                    report(w, rel, RenamedNew | folder);
                } else if (isDir) {
                    newFolder(w, rel, ev.wd);
                } else {
                    // Moved in from outside the tree: new to the index, with
                    // its content already there.
                    report(w, rel, Add);
                    report(w, rel, Written);
                }
            } else if (ev.mask & IN_CREATE) {
                if (isDir) {
                    newFolder(w, rel, ev.wd);
                } else {
                    report(w, rel, Add);
                }
            } else if (ev.mask & IN_DELETE) {
                w->pendingModify.remove(rel);
                if (isDir)
                    forgetUnwatched(w, rel);
                report(w, rel, !isDir ? Delete : w->complete ? (Delete | FolderFlag) : RemovedFolder);
            } else if (ev.mask & IN_CLOSE_WRITE) {
                w->pendingModify.remove(rel);
                report(w, rel, Written);
            } else if (ev.mask & IN_ATTRIB) {
                report(w, rel, Modified);
            } else if (ev.mask & IN_MODIFY) {
                w->pendingModify.insert(rel);
                if (!w->modifyTimer->isActive())
                    w->modifyTimer->start(kModifyCoalesceMs);
            }
        }
    }
    if (w->active && w->hasPendingMove)
        w->pairTimer->start(kPairWaitMs);
}

namespace {

bool isAtOrBelow(const QByteArray& path, const QByteArray& folder)
{
    return path == folder || folder.isEmpty() ||
           (path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == '/');
}

QByteArray moved(const QByteArray& path, const QByteArray& from, const QByteArray& to)
{
    return to + path.mid(from.size());
}

}  // namespace

void CFileWatcherInotify::startRescans(WatchEntry* w)
{
    if (!w->rescanTimer) {
        w->rescanTimer = std::make_unique<QTimer>();
        w->rescanTimer->setInterval(brisel::limits::kRescanTickMs);
        QObject::connect(w->rescanTimer.get(), &QTimer::timeout, w->rescanTimer.get(),
                         [this, w] { rescanStep(w); });
        w->sincePass.start();
    }
    if (!w->rescanTimer->isActive())
        w->rescanTimer->start();
}

void CFileWatcherInotify::renameUnwatched(WatchEntry* w, const QByteArray& from, const QByteArray& to)
{
    if (w->unwatched.isEmpty())
        return;
    QSet<QByteArray> folders;
    for (const QByteArray& f : w->unwatched)
        folders.insert(isAtOrBelow(f, from) ? moved(f, from, to) : f);
    w->unwatched.swap(folders);
    QHash<QByteArray, FileSeen> files;
    for (auto it = w->seen.cbegin(); it != w->seen.cend(); ++it)
        files.insert(isAtOrBelow(it.key(), from) ? moved(it.key(), from, to) : it.key(), it.value());
    w->seen.swap(files);
    for (QByteArray& f : w->rescanPending)
        if (isAtOrBelow(f, from))
            f = moved(f, from, to);
}

void CFileWatcherInotify::forgetUnwatched(WatchEntry* w, const QByteArray& rel)
{
    if (w->unwatched.isEmpty())
        return;
    for (auto it = w->unwatched.begin(); it != w->unwatched.end();) {
        if (isAtOrBelow(*it, rel))
            it = w->unwatched.erase(it);
        else
            ++it;
    }
    for (auto it = w->seen.begin(); it != w->seen.end();) {
        if (isAtOrBelow(it.key(), rel))
            it = w->seen.erase(it);
        else
            ++it;
    }
}

void CFileWatcherInotify::rescanStep(WatchEntry* w)
{
    if (!w->active)
        return;
    if (w->rescanPending.empty()) {
        // A new pass, once the last one began long enough ago.
        if (w->unwatched.isEmpty()) {
            w->rescanTimer->stop();
            return;
        }
        if (!w->baseline && w->sincePass.elapsed() < brisel::limits::kRescanPeriodMs)
            return;
        w->sincePass.restart();
        w->rescanFound.clear();
        w->rescanPending.assign(w->unwatched.cbegin(), w->unwatched.cend());
    }
    // Bounded work per step, so the notices keep flowing meanwhile.
    QElapsedTimer budget;
    budget.start();
    int entries = 0;
    while (!w->rescanPending.empty() && budget.elapsed() < brisel::limits::kRescanStepMs &&
           entries < brisel::limits::kRescanStepEntries) {
        const QByteArray dirRel = std::move(w->rescanPending.back());
        w->rescanPending.pop_back();
        entries += rescanFolder(w, dirRel);
    }
    if (w->rescanPending.empty())
        finishPass(w);
}

int CFileWatcherInotify::rescanFolder(WatchEntry* w, const QByteArray& dirRel)
{
    const QByteArray abs = w->absolute(dirRel);
    int fd = ::open(abs.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 1;
    struct stat ds;
    DIR* d = (fstat(fd, &ds) == 0 && ds.st_dev == w->device) ? fdopendir(fd) : nullptr;
    if (!d) {
        ::close(fd);
        return 1;
    }
    int entries = 0;
    while (struct dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        ++entries;
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QByteArray rel = joinRel(dirRel, QByteArray(e->d_name));
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev == w->device && !excluded_.contains(w->absolute(rel)))
                w->rescanPending.push_back(rel);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        w->rescanFound.insert(rel);
        const FileSeen now{int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, int64_t(st.st_size)};
        auto it = w->seen.find(rel);
        const bool changed = it == w->seen.end() || it->mtimeNs != now.mtimeNs || it->size != now.size;
        w->seen.insert(rel, now);
        if (changed && !w->baseline)
            report(w, rel, Written);
    }
    closedir(d);
    return entries;
}

void CFileWatcherInotify::finishPass(WatchEntry* w)
{
    std::vector<QByteArray> gone;
    for (auto it = w->seen.cbegin(); it != w->seen.cend(); ++it)
        if (!w->rescanFound.contains(it.key()))
            gone.push_back(it.key());
    for (const QByteArray& rel : gone) {
        w->seen.remove(rel);
        if (!w->baseline)
            report(w, rel, Delete);
    }
    w->rescanFound.clear();
    w->baseline = false;
}

}  // namespace FW
