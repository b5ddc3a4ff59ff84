// inotify implementation of the watch layer. Each addWatch opens its own
// inotify instance (so an overflow ends only that drive's watch, as a lost
// notification buffer does on Windows), watches every folder below the
// given one without following links or leaving its file system, and reads
// the events through a QSocketNotifier on the calling thread: the actions
// reach the listener on that thread, between its other events.
//
// Mapping: a created or moved-in entry is 1, a deleted or moved-out one 2;
// a folder moved out is 7, and so is a deleted folder when a folder of the
// tree could not be watched (its files' deletions were not all seen; with
// every folder watched, each file's deletion came as 2 before its folder's,
// and the folder's own deletion comes as 2 with FolderFlag); an attribute
// change is 3; a close after writing is 6, and plain writes are coalesced
// per path into one 6 a moment later; a move inside the drive is 4 then 5
// (with FolderFlag for a folder). A folder that appears gets its watches
// and its files are reported as 6, since they may have been written before the watch existed;
// so is a file moved in from outside. A queue overflow, or the end of the
// watched folder itself, ends the watch and calls the ended handler.
//
// A folder that cannot be watched (the watch limit is reached) is rescanned
// instead, with everything below it: in steps of a few milliseconds on the
// same thread, a whole pass at most every 15 seconds, so that a change there
// is reported within a pass and a step's wait. Its files found new or with
// another time or size are reported as 6, those gone as 2; the first pass
// only learns what is there (the enumeration has it).
//
// Not thread-safe: every call is made on the thread that added the watches.
#pragma once

#include "service/CFileWatcher.h"

#include <QByteArray>
#include <QSet>
#include <functional>
#include <map>
#include <memory>
#include <sys/inotify.h>
#include <sys/types.h>
#include <vector>

namespace FW {

class CFileWatcherInotify final : public IFileWatcherImpl {
public:
    CFileWatcherInotify();
    ~CFileWatcherInotify() override;

    WatchID addWatch(const QString& directory, IFileWatchListener* listener) override;
    void removeWatch(WatchID watchid) override;
    void removeWatch(const QString& directory) override;
    void update() override;
    void handleAction(WatchEntry* watch, const QString& filename, uint32_t action) override;

    void setExcludedFolders(const QStringList& folders);
    bool isActive(WatchID watchid) const;
    void setEndedHandler(std::function<void(WatchID)> handler) { ended_ = std::move(handler); }

    // The event at *pos of a buffer the kernel filled with size bytes, and
    // its name up to its first NUL; moves *pos past it. False when no whole
    // event (header and name) is left.
    static bool nextEvent(const char* buffer, size_t size, size_t* pos, struct inotify_event* event,
                          QByteArray* name);

private:
    struct MissingFolder {
        QByteArray rel;
        ino_t inode;
        int parentWd;
    };
    void readEvents(WatchEntry* w);
    void endWatch(WatchEntry* w);
    void watchLost(WatchEntry* w);
    void flushPendingMove(WatchEntry* w);
    void flushModified(WatchEntry* w);
    // Watches the folder at rel (held by the folder of parentWd, -1 for the
    // root) and all below it; their files are appended to files when given.
    void addTree(WatchEntry* w, const QByteArray& rel, int parentWd, QList<QByteArray>* files);
    int watchDescriptor(WatchEntry* w, int fd, const QByteArray& abs);
    void cannotWatch(WatchEntry* w, const QByteArray& rel, int error);
    // The folder table: each watched folder, its inode, parent and number
    // of watched subfolders.
    void watchFolder(WatchEntry* w, int wd, const QByteArray& rel, ino_t inode, int parentWd);
    void adoptBy(WatchEntry* w, int parentWd, int change);
    void forgetFolder(WatchEntry* w, int wd);
    // A folder created or moved in: watched, its files reported as written.
    void newFolder(WatchEntry* w, const QByteArray& rel, int parentWd);
    // The folders whose subfolders changed are compared, once the notices
    // are read, with the folders on the disk (a count, else their inodes);
    // one found without a watch is watched, its files reported as written.
    void touch(WatchEntry* w, int wd);
    static bool hasUnreadNotices(const WatchEntry* w);
    void checkTouched(WatchEntry* w);
    // False when the folder is not where its watch says (yet).
    bool checkFolder(WatchEntry* w, int wd, std::vector<MissingFolder>* missing);
    // The watches below a renamed folder, and the writes being coalesced.
    void renameTree(WatchEntry* w, const QByteArray& from, const QByteArray& to, bool isDir, int toParentWd);
    void removeTree(WatchEntry* w, const QByteArray& rel);
    void report(WatchEntry* w, const QByteArray& rel, uint32_t action);
    // The folders past the watch limit: rescanned in short steps, a pass
    // at most every kRescanPeriodMs, each file new, changed (time or size)
    // or gone since the last pass reported as written or deleted.
    void startRescans(WatchEntry* w);
    void rescanStep(WatchEntry* w);
    int rescanFolder(WatchEntry* w, const QByteArray& dirRel);
    void finishPass(WatchEntry* w);
    void renameUnwatched(WatchEntry* w, const QByteArray& from, const QByteArray& to);
    void forgetUnwatched(WatchEntry* w, const QByteArray& rel);

    std::map<WatchID, std::unique_ptr<WatchEntry>> watches_;
    WatchID lastWatchId_ = 0;
    QSet<QByteArray> excluded_;
    std::function<void(WatchID)> ended_;
};

}  // namespace FW
