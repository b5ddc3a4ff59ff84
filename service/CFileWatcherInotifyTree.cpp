// The inotify watch's folder table: the walk that watches a tree, the
// table kept by the notices (renames, removals), and the check of the
// folders whose subfolders changed against what is watched.
#include "service/CFileWatcherInotify.h"

#include "service/InotifyWatch.h"
#include "support/Limits.h"

#include <QDebug>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FW {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// A check waits for unread notices, or repeats for a folder not where its
// watch says, at most this many times in a row.
constexpr int kMaxCheckRounds = 40;
// The parent of a folder table entry not placed yet.
constexpr int kNoParent = -2;

}  // namespace

void CFileWatcherInotify::addTree(InotifyWatch* w, const QByteArray& rel, int parentWd, QList<QByteArray>* files)
{
    // Each folder is opened first and watched through its descriptor: the
    // watch, the inode and the listing are of one folder, wherever it moves.
    const auto enter = [this, w](const WalkedFolder& f, int fd, const struct stat& st) {
        const QByteArray abs = w->absolute(f.rel);
        if (!f.rel.isEmpty() && excluded_.contains(abs))
            return -1;
        const int wd = watchDescriptor(w, fd, abs);
        if (wd < 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                cannotWatch(w, f.rel, errno);
            return -1;
        }
        watchFolder(w, wd, f.rel, st.st_ino, f.parent);
        return wd;
    };
    const auto missed = [this, w](const WalkedFolder& f, int error) {
        if (error == ENOENT || error == ENOTDIR) {
            // Not where the notices put it: moved on before its notice was
            // read (it, or a folder above it, renamed), or removed. The
            // folder that held it is read again once the notices that
            // followed are in.
            touch(w, f.parent);
        } else if (error != ELOOP) {
            cannotWatch(w, f.rel, error);
        }
    };
    walkFolders(w, {rel, parentWd}, files, enter, missed);
}

int CFileWatcherInotify::watchDescriptor(InotifyWatch* w, int fd, const QByteArray& abs)
{
    // Through /proc the name is the open folder itself; without /proc, its path.
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const int wd = inotify_add_watch(w->fd, link.constData(), kWatchMask & ~uint32_t(IN_DONT_FOLLOW));
    if (wd >= 0 || errno != ENOENT)
        return wd;
    return inotify_add_watch(w->fd, abs.constData(), kWatchMask);
}

void CFileWatcherInotify::cannotWatch(InotifyWatch* w, const QByteArray& rel, int error)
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

void CFileWatcherInotify::watchFolder(InotifyWatch* w, int wd, const QByteArray& rel, ino_t inode, int parentWd)
{
    if (!w->folders.contains(wd))
        w->folders.insert(wd, WatchedFolder()).value().parent = kNoParent;
    // Also a folder already watched, found again by a walk elsewhere.
    placeUnder(w, wd, parentWd);
    auto it = w->folders.find(wd);
    if (it->inode != inode) {
        auto old = w->byInode.find(it->inode);
        if (old != w->byInode.end() && old.value() == wd)
            w->byInode.erase(old);
    }
    it->rel = rel;
    it->inode = inode;
    w->byInode.insert(inode, wd);
}

void CFileWatcherInotify::placeUnder(InotifyWatch* w, int wd, int parentWd)
{
    auto it = w->folders.find(wd);
    if (it == w->folders.end() || it->parent == parentWd)
        return;
    const int before = it->parent;
    it->parent = parentWd;
    adoptBy(w, before, -1);
    adoptBy(w, parentWd, 1);
}

void CFileWatcherInotify::adoptBy(InotifyWatch* w, int parentWd, int change)
{
    auto p = w->folders.find(parentWd);
    if (p != w->folders.end())
        p->children += change;
}

void CFileWatcherInotify::forgetFolder(InotifyWatch* w, int wd)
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

void CFileWatcherInotify::newFolder(InotifyWatch* w, const QByteArray& rel, int parentWd)
{
    QList<QByteArray> files;
    addTree(w, rel, parentWd, &files);
    touch(w, parentWd);
    report(w, rel, Add);
    // Written before its watch existed, maybe.
    for (const QByteArray& f : files)
        report(w, f, Written);
}

void CFileWatcherInotify::renameTree(InotifyWatch* w, const QByteArray& from, const QByteArray& to, bool isDir,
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
        if (movedWd >= 0)
            placeUnder(w, movedWd, toParentWd);
        renameUnwatched(w, from, to);
    }
    movePendingWrites(w, from, to, isDir);
}

void CFileWatcherInotify::removeTree(InotifyWatch* w, const QByteArray& rel)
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

void CFileWatcherInotify::touch(InotifyWatch* w, int wd)
{
    if (wd < 0 || !w->active)
        return;
    w->touched.insert(wd);
    if (!w->checkTimer->isActive())
        w->checkTimer->start();
}

bool CFileWatcherInotify::hasUnreadNotices(const InotifyWatch* w)
{
    int bytes = 0;
    return w->hasPendingMove || (ioctl(w->fd, FIONREAD, &bytes) == 0 && bytes > 0);
}

void CFileWatcherInotify::checkTouched(InotifyWatch* w)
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
    } else {
        w->checkRounds = 0;
    }
}

bool CFileWatcherInotify::checkFolder(InotifyWatch* w, int wd, std::vector<MissingFolder>* missing)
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

}  // namespace FW
