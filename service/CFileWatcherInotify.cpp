#include "service/CFileWatcherInotify.h"

#include "service/InotifyWatch.h"
#include "support/Limits.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FW {

namespace {

// A move's two halves usually come in one read; when a read ends between
// them, the second half is waited for this long before the first counts as
// a move out of the drive.
constexpr int kPairWaitMs = 10;
// A burst of folder changes is checked against the watches this long after
// its first change.
constexpr int kFolderCheckDelayMs = 250;

}  // namespace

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
    endAll();
}

WatchID CFileWatcherInotify::addWatch(const QString& directory, IFileWatchListener* listener)
{
    // The id is taken also when the watch cannot be made.
    const WatchID id = nextId();
    auto w = std::make_unique<InotifyWatch>();
    w->id = id;
    w->listener = listener;
    struct stat st;
    if (!placeWatch(w.get(), directory, &st))
        return 0;
    w->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->fd < 0)
        return 0;
    w->buffer.resize(brisel::limits::kWatchReadBufferBytes);
    w->active = true;
    InotifyWatch* raw = w.get();
    w->checkTimer = singleShot([this, raw] { checkTouched(raw); }, kFolderCheckDelayMs);
    addTree(raw, QByteArray(), -1, nullptr);
    if (w->folders.isEmpty()) {
        ::close(w->fd);
        return 0;
    }
    w->pairTimer = singleShot([this, raw] { flushPendingMove(raw); }, kPairWaitMs);
    return keep(std::move(w), [this, raw] { readEvents(raw); });
}

void CFileWatcherInotify::endWatch(WatchEntry* entry)
{
    auto* w = static_cast<InotifyWatch*>(entry);
    if (!w->active)
        return;
    if (w->pairTimer)
        w->pairTimer->stop();
    if (w->checkTimer)
        w->checkTimer->stop();
    w->folders.clear();
    w->byInode.clear();
    w->touched.clear();
    w->hasPendingMove = false;
    if (w->rescanTimer)
        w->rescanTimer->stop();
    w->unwatched.clear();
    w->seen.clear();
    w->rescanPending.clear();
    w->rescanFound.clear();
    CFileWatcherCore::endWatch(w);
}

void CFileWatcherInotify::readEvents(InotifyWatch* w)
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
        while (w->active && nextEvent(w->buffer.data(), total, &pos, &ev, &name))
            handleEvent(w, ev, name);
    }
    if (w->active && w->hasPendingMove)
        w->pairTimer->start();
}

void CFileWatcherInotify::handleEvent(InotifyWatch* w, const struct inotify_event& ev, const QByteArray& name)
{
    if (ev.mask & IN_Q_OVERFLOW) {
        // Notices were lost: this watch can no longer tell what changed.
        // Its owner watches again and enumerates.
        qDebug() << "Watch: notices on" << w->folder << "were lost (queue overflow)";
        watchLost(w);
        return;
    }
    auto wdIt = w->folders.constFind(ev.wd);
    if (ev.mask & IN_IGNORED) {
        if (wdIt == w->folders.cend())
            return;
        const bool isRoot = wdIt->parent == -1;
        forgetFolder(w, ev.wd);
        if (isRoot) {
            qDebug() << "Watch: the watched folder" << w->folder << "went away";
            watchLost(w);
        }
        return;
    }
    if (wdIt == w->folders.cend() || name.isEmpty())
        return;  // a folder no longer watched, or an event on the folder itself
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
            // Moved in from outside the tree: new to the index, with its
            // content already there.
            report(w, rel, Add);
            report(w, rel, Written);
        }
    } else if (ev.mask & IN_CREATE) {
        if (isDir)
            newFolder(w, rel, ev.wd);
        else
            report(w, rel, Add);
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
        noteWrite(w, rel);
    }
}

void CFileWatcherInotify::flushPendingMove(InotifyWatch* w)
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

}  // namespace FW
