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
// A folder whose notice arrives after it moved on (a folder above it renamed
// before the notice was read) is not where the notice puts it: the folder
// that held it is read again once the notices are in. So is every folder
// whose subfolders changed, after each burst of such changes: a subfolder
// found without a watch (by the link count, then by inode) is watched and
// its files reported as 6, with one line for the burst.
//
// Not thread-safe: every call is made on the thread that added the watches.
#pragma once

#include "service/WatchCore.h"

#include <QByteArray>
#include <sys/inotify.h>
#include <sys/types.h>
#include <vector>

namespace FW {

struct InotifyWatch;

class CFileWatcherInotify final : public CFileWatcherCore {
public:
    CFileWatcherInotify();
    ~CFileWatcherInotify() override;

    WatchID addWatch(const QString& directory, IFileWatchListener* listener) override;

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
    void endWatch(WatchEntry* entry) override;
    void readEvents(InotifyWatch* w);
    void handleEvent(InotifyWatch* w, const struct inotify_event& ev, const QByteArray& name);
    void flushPendingMove(InotifyWatch* w);

    // Watches the folder at rel (held by the folder of parentWd, -1 for the
    // root) and all below it; their files are appended to files when given.
    void addTree(InotifyWatch* w, const QByteArray& rel, int parentWd, QList<QByteArray>* files);
    int watchDescriptor(InotifyWatch* w, int fd, const QByteArray& abs);
    void cannotWatch(InotifyWatch* w, const QByteArray& rel, int error);
    // The folder table: each watched folder, its inode, parent and number
    // of watched subfolders.
    void watchFolder(InotifyWatch* w, int wd, const QByteArray& rel, ino_t inode, int parentWd);
    void placeUnder(InotifyWatch* w, int wd, int parentWd);
    void adoptBy(InotifyWatch* w, int parentWd, int change);
    void forgetFolder(InotifyWatch* w, int wd);
    // A folder created or moved in: watched, its files reported as written.
    void newFolder(InotifyWatch* w, const QByteArray& rel, int parentWd);
    // The watches below a renamed folder, and the writes being coalesced.
    void renameTree(InotifyWatch* w, const QByteArray& from, const QByteArray& to, bool isDir, int toParentWd);
    void removeTree(InotifyWatch* w, const QByteArray& rel);

    // The folders whose subfolders changed are compared, once the notices
    // are read, with the folders on the disk.
    void touch(InotifyWatch* w, int wd);
    static bool hasUnreadNotices(const InotifyWatch* w);
    void checkTouched(InotifyWatch* w);
    // False when the folder is not where its watch says (yet).
    bool checkFolder(InotifyWatch* w, int wd, std::vector<MissingFolder>* missing);

    // The folders past the watch limit: rescanned in short steps, a pass
    // at most every kRescanPeriodMs, each file new, changed (time or size)
    // or gone since the last pass reported as written or deleted.
    void startRescans(InotifyWatch* w);
    void rescanStep(InotifyWatch* w);
    int rescanFolder(InotifyWatch* w, const QByteArray& dirRel);
    void finishPass(InotifyWatch* w);
    void renameUnwatched(InotifyWatch* w, const QByteArray& from, const QByteArray& to);
    void forgetUnwatched(InotifyWatch* w, const QByteArray& rel);
};

}  // namespace FW
