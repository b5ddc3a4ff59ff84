#include "service/CFileWatcherFanotify.h"

#include "support/Limits.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#ifndef AT_HANDLE_FID
#define AT_HANDLE_FID 0x200
#endif
#ifndef FAN_MARK_EVICTABLE
#define FAN_MARK_EVICTABLE 0x00000200
#endif
#ifndef FAN_MARK_IGNORE
#define FAN_MARK_IGNORE 0x00000400
#endif

namespace FW {

namespace {

constexpr uint64_t kEventMask = FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_MODIFY | FAN_CLOSE_WRITE |
                                FAN_ATTRIB | FAN_ONDIR;
// What a folder elsewhere on the file system is kept quiet about, once a
// notice has shown that it is not the drive's: all that is told of its
// files. Not FAN_ONDIR: folders made or removed there are still told, so
// that the drive root's own removal from its parent is seen. Not FAN_RENAME:
// the kernel drops a rename that either of its folders ignores, and a move
// from there onto the drive must be seen.
constexpr uint64_t kQuietMask = FAN_CREATE | FAN_DELETE | FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ATTRIB |
                                FAN_EVENT_ON_CHILD;
constexpr unsigned kQuietFlags = FAN_MARK_IGNORE | FAN_MARK_IGNORED_SURV_MODIFY;
// The service's own folder on its own drive: the index's page writes raise
// nothing, while a document saved there is still told when it is closed.
constexpr uint64_t kOwnOnDriveMask = FAN_MODIFY | FAN_EVENT_ON_CHILD;
// After each read the notices gather this long (the kernel merges a file's
// repeated notices meanwhile) before the next: however busy the file system,
// the thread wakes some twenty times a second at most.
constexpr int kReadPauseMs = 50;
// Folders of other drives or file systems remembered as such; past this
// many the memory is dropped and they are looked up again.
constexpr int kMaxForeignFolders = 65536;
constexpr size_t kMaxHandleBytes = 128;

// A handle as the table keys it: its type and bytes, which follow each
// other in a file_handle.
QByteArray handleKey(const struct file_handle* fh)
{
    static_assert(offsetof(struct file_handle, f_handle) ==
                      offsetof(struct file_handle, handle_type) + sizeof(int),
                  "a handle's type and bytes are one run");
    return QByteArray(reinterpret_cast<const char*>(&fh->handle_type),
                      int(sizeof fh->handle_type + fh->handle_bytes));
}

struct HandleBuffer {
    struct file_handle fh;
    unsigned char bytes[kMaxHandleBytes];
};

// The handle a table key was made from.
bool handleOfKey(const QByteArray& key, HandleBuffer* out)
{
    if (size_t(key.size()) < sizeof(int) || size_t(key.size()) - sizeof(int) > kMaxHandleBytes)
        return false;
    out->fh.handle_bytes = unsigned(key.size()) - unsigned(sizeof(int));
    std::memcpy(&out->fh.handle_type, key.constData(), size_t(key.size()));
    return true;
}

// The path through which an open descriptor is named again (an O_PATH one
// too, which fanotify_mark takes only this way).
QByteArray fdLink(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// The handle of name in dirFd (of dirFd itself for ""), as fanotify
// reports it; links are not followed.
QByteArray handleAt(int dirFd, const char* name)
{
    const int empty = *name ? 0 : AT_EMPTY_PATH;
    HandleBuffer buf;
    buf.fh.handle_bytes = kMaxHandleBytes;
    int mountId = 0;
    if (name_to_handle_at(dirFd, name, &buf.fh, &mountId, AT_HANDLE_FID | empty) != 0) {
        buf.fh.handle_bytes = kMaxHandleBytes;
        if (errno != EINVAL || name_to_handle_at(dirFd, name, &buf.fh, &mountId, empty) != 0)
            return QByteArray();
    }
    return handleKey(&buf.fh);
}

}  // namespace

struct FanWatch final : WatchEntry {
    int mountFd = -1;
    fsid_t fsid{};
    QByteArray rootKey;
    std::unique_ptr<QTimer> readTimer;
    bool goneReported = false;
    bool quieting = true;  // false once the kernel refused to keep a folder quiet
    QHash<QByteArray, QByteArray> folders;  // handle -> folder relative to root
    QHash<QByteArray, bool> foreign;        // handle of a folder outside the drive -> kept quiet
    QSet<QByteArray> ownKeys;               // handles of the service's own folders
    WatchCounts counts;
};

struct CFileWatcherFanotify::Entry {
    bool inside = false;  // in the drive, outside every other drive's root
    QByteArray rel;       // the entry's path relative to the root
};

CFileWatcherFanotify::CFileWatcherFanotify() = default;

CFileWatcherFanotify::~CFileWatcherFanotify()
{
    endAll();
}

void CFileWatcherFanotify::setOwnFolders(const QStringList& folders)
{
    own_.clear();
    for (const QString& f : folders)
        if (!f.isEmpty())
            own_.insert(watchRoot(f));
}

WatchCounts CFileWatcherFanotify::countsOf(WatchID watchid) const
{
    auto it = watches_.find(watchid);
    return it == watches_.end() ? WatchCounts() : static_cast<const FanWatch*>(it->second.get())->counts;
}

bool CFileWatcherFanotify::excludedPath(const FanWatch* w, const QByteArray& abs) const
{
    // The other drives' roots inside this one, each with all below it.
    for (const QByteArray& f : excluded_)
        if (f != w->root && isAtOrBelow(f, w->root) && isAtOrBelow(abs, f))
            return true;
    return false;
}

WatchID CFileWatcherFanotify::addWatch(const QString& directory, IFileWatchListener* listener)
{
    auto w = std::make_unique<FanWatch>();
    w->listener = listener;
    struct stat st;
    struct statfs sfs;
    if (!placeWatch(w.get(), directory, &st) || statfs(w->root.constData(), &sfs) != 0)
        return 0;
    w->fsid = sfs.f_fsid;
    w->fd = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME_TARGET,
                          O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (w->fd < 0) {
        qDebug() << "Watch: fanotify is not available (" << strerror(errno) << "), inotify is used instead";
        return 0;
    }
    // Before the filesystem mark: not one of the service's own writes is told.
    quietOwnFolders(w.get());
    if (fanotify_mark(w->fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kEventMask, AT_FDCWD, w->root.constData()) != 0) {
        qDebug() << "Watch: no fanotify filesystem mark (" << strerror(errno) << "), inotify is used instead";
        ::close(w->fd);
        return 0;
    }
    w->mountFd = ::open(w->root.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    w->rootKey = handleAt(AT_FDCWD, w->root.constData());
    if (w->mountFd < 0 || w->rootKey.isEmpty()) {
        if (w->mountFd >= 0)
            ::close(w->mountFd);
        ::close(w->fd);
        return 0;
    }
    w->id = kIdBit | nextId();
    w->buffer.resize(brisel::limits::kWatchReadBufferBytes);
    w->active = true;
    addTree(w.get(), QByteArray(), nullptr);
    FanWatch* raw = w.get();
    w->readTimer = singleShot(
        [raw] {
            if (raw->active)
                raw->notifier->setEnabled(true);
        },
        kReadPauseMs);
    return keep(std::move(w), [this, raw] { readEvents(raw); });
}

void CFileWatcherFanotify::endWatch(WatchEntry* entry)
{
    auto* w = static_cast<FanWatch*>(entry);
    if (!w->active)
        return;
    if (w->readTimer)
        w->readTimer->stop();
    ::close(w->mountFd);
    w->mountFd = -1;
    w->folders.clear();
    w->foreign.clear();
    w->ownKeys.clear();
    CFileWatcherCore::endWatch(w);
}

void CFileWatcherFanotify::addTree(FanWatch* w, const QByteArray& rel, QList<QByteArray>* files)
{
    walkFolders(w, {rel, 0}, files, [this, w](const WalkedFolder& f, int fd, const struct stat&) {
        const QByteArray key = handleAt(fd, "");
        if (key.isEmpty() || (!f.rel.isEmpty() && excludedPath(w, w->absolute(f.rel))))
            return -1;
        w->foreign.remove(key);
        w->folders.insert(key, f.rel);
        return 0;
    });
}

void CFileWatcherFanotify::rememberForeign(FanWatch* w, const QByteArray& key, bool quiet)
{
    if (w->foreign.size() >= kMaxForeignFolders)
        w->foreign.clear();
    // A deep copy: the key may point into the read buffer.
    w->foreign.insert(QByteArray(key.constData(), key.size()), quiet);
}

bool CFileWatcherFanotify::quiet(FanWatch* w, int fd)
{
    if (!w->quieting)
        return false;
    // Evictable: the mark holds no folder in the kernel's cache; one that
    // is dropped from it tells again, and is found in the table.
    if (fanotify_mark(w->fd, FAN_MARK_ADD | kQuietFlags | FAN_MARK_EVICTABLE, kQuietMask, AT_FDCWD,
                      fdLink(fd).constData()) == 0) {
        ++w->counts.silenced;
        return true;
    }
    if (errno == EEXIST)
        return true;  // one of the service's own folders, quiet already
    if (errno == ENOENT)
        return false;  // gone meanwhile
    w->quieting = false;
    qDebug() << "Watch: the kernel keeps no folder quiet (" << strerror(errno)
             << "); the notices of other folders are read and dropped";
    return false;
}

void CFileWatcherFanotify::quietHandle(FanWatch* w, const QByteArray& key)
{
    HandleBuffer buf;
    if (!w->quieting || !handleOfKey(key, &buf))
        return;
    const int fd = open_by_handle_at(w->mountFd, &buf.fh, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return;
    quiet(w, fd);
    ::close(fd);
}

void CFileWatcherFanotify::quietOwnFolders(FanWatch* w)
{
    for (const QByteArray& folder : own_) {
        struct stat st;
        if (lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != w->device)
            continue;
        const QByteArray key = handleAt(AT_FDCWD, folder.constData());
        if (key.isEmpty())
            continue;
        // On the drive only the writes go unheard: a document put there is
        // indexed like any other.
        const bool onDrive = isAtOrBelow(folder, w->root) && !excludedPath(w, folder);
        if (fanotify_mark(w->fd, FAN_MARK_ADD | kQuietFlags, onDrive ? kOwnOnDriveMask : kQuietMask, AT_FDCWD,
                          folder.constData()) != 0) {
            qDebug() << "Watch: the service's own writes in" << folder << "are told (" << strerror(errno) << ")";
            continue;
        }
        w->ownKeys.insert(key);
        if (!onDrive)
            rememberForeign(w, key, true);
    }
}

void CFileWatcherFanotify::wakeTree(FanWatch* w, const QByteArray& key)
{
    // Only a watch that has quieted folders can have quieted one of these.
    HandleBuffer buf;
    if (!w->counts.silenced || !handleOfKey(key, &buf))
        return;
    const int top = open_by_handle_at(w->mountFd, &buf.fh, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return;
    std::vector<QByteArray> pending{QByteArray()};
    while (!pending.empty()) {
        const QByteArray rel = std::move(pending.back());
        pending.pop_back();
        const int fd = rel.isEmpty() ? fcntl(top, F_DUPFD_CLOEXEC, 0)
                                     : openat(top, rel.constData(),
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        // ENOENT for a folder that was never quieted.
        fanotify_mark(w->fd, FAN_MARK_REMOVE | FAN_MARK_IGNORE, kQuietMask, AT_FDCWD, fdLink(fd).constData());
        // Its notices are then looked up again, and it is found on the drive.
        w->foreign.remove(handleAt(fd, ""));
        struct stat st;
        DIR* d = fstat(fd, &st) == 0 && st.st_dev == w->device ? fdopendir(fd) : nullptr;
        if (!d) {
            ::close(fd);
            continue;
        }
        while (struct dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") && entryType(fd, e) == DT_DIR)
                pending.push_back(joinRel(rel, QByteArray(e->d_name)));
        closedir(d);
    }
    ::close(top);
}

bool CFileWatcherFanotify::resolve(FanWatch* w, const char* rec, size_t len, bool withName, Entry* out)
{
    // rec: a fid record (header, fsid, file handle, then the name).
    const size_t head = sizeof(struct fanotify_event_info_fid);
    if (len < head + sizeof(struct file_handle))
        return false;
    if (std::memcmp(rec + offsetof(struct fanotify_event_info_fid, fsid), &w->fsid, sizeof w->fsid) != 0)
        return false;  // another file system
    struct file_handle fh;
    std::memcpy(&fh, rec + head, sizeof fh);
    const size_t hb = fh.handle_bytes;
    const size_t nameAt = head + sizeof fh + hb;
    if (hb > kMaxHandleBytes || len < nameAt)
        return false;
    const char* n = rec + nameAt;
    const size_t nameLen = withName ? strnlen(n, len - nameAt) : 0;
    if (withName && (nameLen == 0 || (nameLen == 1 && n[0] == '.')))
        return false;  // an event on the folder itself
    // Asked without a copy, so that a notice of a folder elsewhere costs two
    // lookups and touches neither the heap nor the disk.
    const QByteArray key = QByteArray::fromRawData(rec + head + offsetof(struct file_handle, handle_type),
                                                   int(sizeof fh.handle_type + hb));
    if (w->ownKeys.contains(key))
        ++w->counts.own;
    auto it = w->folders.constFind(key);
    if (it != w->folders.cend()) {
        out->inside = true;
        out->rel = joinRel(it.value(), QByteArray(n, int(nameLen)));
        return true;
    }
    out->inside = false;
    auto f = w->foreign.find(key);
    if (f != w->foreign.end()) {
        if (!f.value()) {
            f.value() = true;  // tried once, whatever the kernel says
            quietHandle(w, f.key());
        }
        return true;
    }
    // A folder the table does not know: one elsewhere on the file system
    // seen for the first time since the watch began (the table follows
    // every folder of the drive); the disk says where it is now.
    HandleBuffer buf;
    std::memcpy(&buf.fh, &fh, sizeof fh);
    std::memcpy(buf.bytes, rec + head + sizeof fh, hb);
    int fd = open_by_handle_at(w->mountFd, &buf.fh, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        // Gone for good (a folder's handle is never reused): its notices
        // are all dropped. Most are of other programs' temporary folders.
        if (errno == ESTALE)
            rememberForeign(w, key, true);
        if (!w->goneReported) {
            w->goneReported = true;
            qDebug() << "Watch: dropped notices for folders that were gone when read (" << strerror(errno)
                     << "), of this drive or elsewhere on its file system";
        }
        return false;
    }
    char path[PATH_MAX + 1];
    const ssize_t got = readlink(fdLink(fd).constData(), path, PATH_MAX);
    if (got <= 0) {
        ::close(fd);
        return false;
    }
    const QByteArray abs(path, int(got));
    if (abs.endsWith(" (deleted)")) {
        ::close(fd);
        rememberForeign(w, key, true);
        return false;
    }
    if (!isAtOrBelow(abs, w->root) || (abs != w->root && excludedPath(w, abs))) {
        // Its next notices are not even made.
        rememberForeign(w, key, quiet(w, fd));
        ::close(fd);
        return true;
    }
    ::close(fd);
    const QByteArray dirRel = abs == w->root ? QByteArray() : abs.mid(w->root.endsWith('/') ? w->root.size()
                                                                                        : w->root.size() + 1);
    qDebug() << "Watch: learnt the folder" << abs << "from a notice";
    w->folders.insert(QByteArray(key.constData(), key.size()), dirRel);
    out->inside = true;
    out->rel = joinRel(dirRel, QByteArray(n, int(nameLen)));
    return true;
}

void CFileWatcherFanotify::readEvents(FanWatch* w)
{
    while (w->active) {
        ssize_t n = ::read(w->fd, w->buffer.data(), w->buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size_t pos = 0;
        const size_t total = size_t(n);
        while (w->active && total - pos >= sizeof(struct fanotify_event_metadata)) {
            struct fanotify_event_metadata meta;
            std::memcpy(&meta, w->buffer.data() + pos, sizeof meta);
            if (meta.event_len < sizeof meta || meta.event_len > total - pos)
                break;
            if (meta.vers == FANOTIFY_METADATA_VERSION)
                handleEvent(w, w->buffer.data() + pos, meta.event_len);
            if (meta.fd >= 0)
                ::close(meta.fd);
            pos += meta.event_len;
        }
    }
    if (w->active) {
        w->notifier->setEnabled(false);
        w->readTimer->start();
    }
}

void CFileWatcherFanotify::handleEvent(FanWatch* w, const char* event, size_t len)
{
    struct fanotify_event_metadata meta;
    std::memcpy(&meta, event, sizeof meta);
    if (meta.mask & FAN_Q_OVERFLOW) {
        // Notices were lost: this watch can no longer tell what changed.
        // Its owner watches again and enumerates.
        qDebug() << "Watch: notices on" << w->folder << "were lost (queue overflow)";
        watchLost(w);
        return;
    }
    ++w->counts.notices;
    Entry named, from, to;
    bool hasNamed = false, hasFrom = false, hasTo = false;
    QByteArray child;
    for (size_t p = meta.metadata_len; p + sizeof(struct fanotify_event_info_header) <= len;) {
        struct fanotify_event_info_header hdr;
        std::memcpy(&hdr, event + p, sizeof hdr);
        if (hdr.len < sizeof hdr || hdr.len > len - p)
            break;
        const char* rec = event + p;
        switch (hdr.info_type) {
        case FAN_EVENT_INFO_TYPE_DFID_NAME:
            hasNamed = resolve(w, rec, hdr.len, true, &named);
            break;
        case FAN_EVENT_INFO_TYPE_OLD_DFID_NAME:
            hasFrom = resolve(w, rec, hdr.len, true, &from);
            break;
        case FAN_EVENT_INFO_TYPE_NEW_DFID_NAME:
            hasTo = resolve(w, rec, hdr.len, true, &to);
            break;
        case FAN_EVENT_INFO_TYPE_FID:
            if (hdr.len >= sizeof(struct fanotify_event_info_fid) + sizeof(struct file_handle)) {
                struct file_handle fh;
                const char* h = rec + sizeof(struct fanotify_event_info_fid);
                std::memcpy(&fh, h, sizeof fh);
                if (fh.handle_bytes <= hdr.len - sizeof(struct fanotify_event_info_fid) - sizeof fh) {
                    child = QByteArray(reinterpret_cast<const char*>(&fh.handle_type), sizeof fh.handle_type);
                    child.append(h + sizeof fh, int(fh.handle_bytes));
                }
            }
            break;
        default:
            break;
        }
        p += hdr.len;
    }
    const bool isDir = meta.mask & FAN_ONDIR;
    if (isDir && !child.isEmpty() && child == w->rootKey && (meta.mask & (FAN_DELETE | FAN_RENAME))) {
        qDebug() << "Watch: the watched folder" << w->folder << "went away";
        watchLost(w);
        return;
    }
    if (meta.mask & FAN_RENAME) {
        if (!(hasFrom && from.inside) && !(hasTo && to.inside))
            ++w->counts.outside;
        if (hasFrom && hasTo)
            onRename(w, from, to, isDir, child);
        return;
    }
    if (!hasNamed || !named.inside) {
        ++w->counts.outside;
        return;
    }
    // Merged notices of one entry: in the order they can have happened.
    if (meta.mask & FAN_CREATE)
        onCreate(w, named, isDir, child);
    if (!isDir && (meta.mask & FAN_MODIFY) && !(meta.mask & FAN_CLOSE_WRITE))
        noteWrite(w, named.rel);
    if (!isDir && (meta.mask & FAN_ATTRIB))
        report(w, named.rel, Modified);
    if (!isDir && (meta.mask & FAN_CLOSE_WRITE)) {
        w->pendingModify.remove(named.rel);
        report(w, named.rel, Written);
    }
    if (w->active && (meta.mask & FAN_DELETE))
        onDelete(w, named, isDir);
}

void CFileWatcherFanotify::onCreate(FanWatch* w, const Entry& e, bool isDir, const QByteArray& child)
{
    if (!isDir) {
        report(w, e.rel, Add);
        return;
    }
    if (excludedPath(w, w->absolute(e.rel)))
        return;
    // What is made inside it comes after this notice, through its handle.
    if (!child.isEmpty()) {
        w->foreign.remove(child);
        w->folders.insert(child, e.rel);
    }
    report(w, e.rel, Add);
}

void CFileWatcherFanotify::onDelete(FanWatch* w, const Entry& e, bool isDir)
{
    w->pendingModify.remove(e.rel);
    if (!isDir) {
        report(w, e.rel, Delete);
        return;
    }
    for (auto it = w->folders.begin(); it != w->folders.end();) {
        if (isAtOrBelow(it.value(), e.rel) && !e.rel.isEmpty())
            it = w->folders.erase(it);
        else
            ++it;
    }
    // Every file's deletion below it has come before this one.
    report(w, e.rel, Delete | FolderFlag);
}

void CFileWatcherFanotify::onRename(FanWatch* w, const Entry& from, const Entry& to, bool isDir,
                                    const QByteArray& child)
{
    const uint32_t folder = isDir ? FolderFlag : 0;
    if (from.inside && to.inside && isDir && excludedPath(w, w->absolute(to.rel))) {
        // Into another drive's root: gone from this one.
        onRename(w, from, Entry{}, isDir, child);
        return;
    }
    if (from.inside && to.inside) {
        if (isDir) {
            QHash<QByteArray, QByteArray> moved;
            for (auto it = w->folders.begin(); it != w->folders.end();) {
                if (isAtOrBelow(it.value(), from.rel)) {
                    moved.insert(it.key(), to.rel + it.value().mid(from.rel.size()));
                    it = w->folders.erase(it);
                } else if (isAtOrBelow(it.value(), to.rel)) {
                    it = w->folders.erase(it);  // the empty folder it replaced
                } else {
                    ++it;
                }
            }
            for (auto it = moved.cbegin(); it != moved.cend(); ++it)
                w->folders.insert(it.key(), it.value());
        }
        movePendingWrites(w, from.rel, to.rel, isDir);
        report(w, from.rel, RenamedOld | folder);
        report(w, to.rel, RenamedNew | folder);
    } else if (from.inside) {
        // Moved out of the drive: for the index it is gone, and a folder
        // with everything below it.
        w->pendingModify.remove(from.rel);
        if (isDir) {
            for (auto it = w->folders.begin(); it != w->folders.end();) {
                if (isAtOrBelow(it.value(), from.rel))
                    it = w->folders.erase(it);
                else
                    ++it;
            }
            if (!child.isEmpty())
                rememberForeign(w, child, false);
        }
        report(w, from.rel, isDir ? RemovedFolder : Delete);
    } else if (to.inside) {
        // Moved in: new to the index, with its content already there.
        if (!isDir) {
            report(w, to.rel, Add);
            report(w, to.rel, Written);
            return;
        }
        if (excludedPath(w, w->absolute(to.rel)))
            return;
        // Quieted while it was elsewhere: told again from here on, and what
        // was written before is reported below.
        if (!child.isEmpty())
            wakeTree(w, child);
        QList<QByteArray> files;
        if (!child.isEmpty() && handleAt(AT_FDCWD, w->absolute(to.rel).constData()) == child)
            addTree(w, to.rel, &files);
        else if (!child.isEmpty()) {
            w->foreign.remove(child);
            w->folders.insert(child, to.rel);
        }
        report(w, to.rel, Add);
        for (const QByteArray& f : files)
            report(w, f, Written);
    }
}

}  // namespace FW
