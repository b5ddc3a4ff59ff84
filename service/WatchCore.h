// What the two watch implementations (inotify and fanotify) share: a
// drive's watch as both keep it, the watches by id, the actions handed to
// the listener (a name that is not UTF-8 is skipped with a line), plain
// writes coalesced per path into one written notice, and the walk of a
// drive's folders, which neither leaves its file system nor follows a link.
//
// Not thread-safe: every call is made on the thread that added the watches.
#pragma once

#include "service/CFileWatcher.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

class QSocketNotifier;
class QTimer;
struct dirent;

namespace FW {

QByteArray joinRel(const QByteArray& dir, const QByteArray& name);
// True when path is folder or lies below it; "" holds every relative path
// and "/" every absolute one.
bool isAtOrBelow(const QByteArray& path, const QByteArray& folder);
// path, at or below from, once from has been renamed to.
QByteArray movedPath(const QByteArray& path, const QByteArray& from, const QByteArray& to);
// A listed entry's type: the listing's, else from the disk (DT_DIR, DT_REG or
// DT_LNK for anything else), links not followed; DT_UNKNOWN when gone.
unsigned char entryType(int dirFd, const struct dirent* e);

// One drive's watch. The implementations add what their kernel interface needs.
struct WatchEntry {
    WatchEntry();
    virtual ~WatchEntry();
    WatchEntry(const WatchEntry&) = delete;
    WatchEntry& operator=(const WatchEntry&) = delete;

    WatchID id = 0;
    int fd = -1;      // the kernel's queue of notices
    QByteArray root;  // the watched folder's bytes, without a trailing "/" (except "/")
    QString folder;   // the watched folder with a trailing "/"
    dev_t device = 0;
    IFileWatchListener* listener = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> modifyTimer;
    bool active = false;
    QSet<QByteArray> pendingModify;  // plain writes being coalesced
    std::vector<char> buffer;

    QByteArray absolute(const QByteArray& rel) const;
};

// A folder on a walk: its path relative to the root, and the tag that the
// walk's visitor gave the folder holding it (the start's own, for the first).
struct WalkedFolder {
    QByteArray rel;
    int parent = -1;
};

class CFileWatcherCore : public IFileWatcherImpl {
public:
    CFileWatcherCore();
    ~CFileWatcherCore() override;

    void removeWatch(WatchID watchid) override;
    void removeWatch(const QString& directory) override;
    // The notices arrive through the socket notifiers on the thread that
    // added the watches; there is nothing to poll.
    void update() override {}
    void handleAction(WatchEntry* watch, const QString& filename, uint32_t action) override;

    void setExcludedFolders(const QStringList& folders);
    bool isActive(WatchID watchid) const;
    void setEndedHandler(std::function<void(WatchID)> handler) { ended_ = std::move(handler); }

protected:
    // The entry's root, folder and device from directory; false when it is
    // not a folder.
    static bool placeWatch(WatchEntry* w, const QString& directory, struct stat* st);
    WatchID nextId() { return ++lastWatchId_; }
    // A single-shot timer that calls onTimeout on this thread.
    static std::unique_ptr<QTimer> singleShot(std::function<void()> onTimeout, int intervalMs = 0);
    // Reads the entry's queue through its event loop (onRead when notices
    // wait) and sets up the coalescing of plain writes; the entry becomes
    // one of the watches.
    WatchID keep(std::unique_ptr<WatchEntry> w, std::function<void()> onRead);
    // No more notices, the queue closed. Overrides drop their own state too
    // and call this; each implementation's destructor calls endAll.
    virtual void endWatch(WatchEntry* w);
    void endAll();
    // Ended by itself: the owner is told.
    void watchLost(WatchEntry* w);

    void report(WatchEntry* w, const QByteArray& rel, uint32_t action);
    // A plain write, reported as written once writes to the path pause.
    void noteWrite(WatchEntry* w, const QByteArray& rel);
    void flushModified(WatchEntry* w);
    // The writes being coalesced follow a rename (of a folder: all below it).
    void movePendingWrites(WatchEntry* w, const QByteArray& from, const QByteArray& to, bool isDir);

    // The walk of the folders from top down, on the drive's device, links
    // not followed. enter is given each folder open at fd and returns the
    // tag its subfolders carry, or a negative value when its entries are
    // not to be read; missed is told of a folder that could not be opened
    // (errno's value). The regular files of the folders read are appended
    // to files when given.
    using EnterFolder = std::function<int(const WalkedFolder& f, int fd, const struct stat& st)>;
    using MissedFolder = std::function<void(const WalkedFolder& f, int error)>;
    void walkFolders(WatchEntry* w, const WalkedFolder& top, QList<QByteArray>* files, const EnterFolder& enter,
                     const MissedFolder& missed = MissedFolder());

    std::map<WatchID, std::unique_ptr<WatchEntry>> watches_;
    QSet<QByteArray> excluded_;  // the other drives' roots

private:
    WatchID lastWatchId_ = 0;
    std::function<void(WatchID)> ended_;
};

}  // namespace FW
