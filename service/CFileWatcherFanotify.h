// fanotify implementation of the watch layer, for a service that may use it
// (CAP_SYS_ADMIN, a kernel with filesystem marks and FAN_RENAME). Each
// addWatch opens its own fanotify group with one filesystem mark on the
// file system that holds the drive's root: no watch per folder, so no watch
// limit, and every create, write, attribute change, rename and delete on
// that file system is told. What lies outside the drive's root (whole path
// components), inside another drive's root or on another file system is
// dropped.
//
// The notices name an entry by its folder's file handle and its name. The
// handles are turned into paths through a table of the drive's folders,
// filled by a walk when the watch is made and then kept by the notices
// themselves, in their order (a created folder's handle comes with its
// notice, a rename moves what is below it), so that a notice means the path
// it had when it happened, whatever the disk holds when it is read. Only a
// handle the table does not know is looked up on the disk (open_by_handle_at
// and its /proc/self/fd link); one that cannot be found any more is dropped.
//
// The cost follows the drive, not the file system: a folder found to lie
// elsewhere is remembered, and the kernel is asked (an evictable ignore
// mark) to make no more notices of its files, so that another program's
// writes cost one notice per folder; the service's own folders get such a
// mark when the watch is made (on the drive, for their writes alone). A
// folder moved onto the drive is told again with every folder below it.
// Notices are read in batches at most some twenty times a second.
//
// Actions as the inotify road gives them: a rename inside the drive is 4
// then 5 from one notice (FolderFlag for a folder); moved out is 2, or 7 for
// a folder; moved in or created folder: 1 and its files as 6; a deleted
// folder 2 with FolderFlag (every file's deletion came before it); plain
// writes coalesced per path into one 6; a close after writing 6; an
// attribute change 3. A queue overflow, or the drive's root deleted or
// moved, ends the watch and calls the ended handler.
//
// Not thread-safe: every call is made on the thread that added the watches.
#pragma once

#include "service/WatchCore.h"

#include <QByteArray>
#include <QSet>
#include <functional>
#include <map>
#include <memory>

namespace FW {

struct FanWatch;

class CFileWatcherFanotify final : public CFileWatcherCore {
public:
    // Its ids have this bit set, so that they never meet the inotify ones.
    static constexpr WatchID kIdBit = 0x80000000u;

    CFileWatcherFanotify();
    ~CFileWatcherFanotify() override;

    // 0 when fanotify cannot watch this folder (no right, no support).
    WatchID addWatch(const QString& directory, IFileWatchListener* listener) override;

    void setOwnFolders(const QStringList& folders);
    WatchCounts countsOf(WatchID watchid) const;

private:
    struct Entry;  // one named entry of a notice, resolved
    void readEvents(FanWatch* w);
    void handleEvent(FanWatch* w, const char* event, size_t len);
    void endWatch(WatchEntry* entry) override;
    // The walk that fills the folder table, from rel down; the files it
    // finds are appended to files when given.
    void addTree(FanWatch* w, const QByteArray& rel, QList<QByteArray>* files);
    bool resolve(FanWatch* w, const char* fid, size_t len, bool withName, Entry* out);
    // quiet: the kernel keeps the folder quiet already (or it is gone).
    void rememberForeign(FanWatch* w, const QByteArray& key, bool quiet);
    // Asks the kernel to make no more notices of the files of the folder
    // open at fd; true when it does.
    bool quiet(FanWatch* w, int fd);
    void quietHandle(FanWatch* w, const QByteArray& key);
    void quietOwnFolders(FanWatch* w);
    // The folder of that handle and every folder below it are told again.
    void wakeTree(FanWatch* w, const QByteArray& key);
    bool excludedPath(const FanWatch* w, const QByteArray& abs) const;
    void onRename(FanWatch* w, const Entry& from, const Entry& to, bool isDir, const QByteArray& child);
    void onCreate(FanWatch* w, const Entry& e, bool isDir, const QByteArray& child);
    void onDelete(FanWatch* w, const Entry& e, bool isDir);

    QSet<QByteArray> own_;
};

}  // namespace FW
