// The watch layer: a front object over one implementation that turns the
// kernel's change notices for a drive's whole tree into actions (1 added,
// 2 removed, 3 modified, 4 old name and 5 new name of a rename, 6 written,
// 7 folder removed), each reported with the watched folder and the name
// relative to it; FolderFlag marks a folder's removal or rename. 3 is a change of the file's attributes (its time among
// them); 6 means that its content was written, so it may differ even where
// time and size do not. 7 is a folder that left the tree with whatever it
// held and no notice for each of its files: moved out of the tree, or
// deleted where not every folder below it was watched.
//
// A watch that ends by itself (notices lost in an overflow, its folder gone)
// is reported to the ended handler, so that its owner can watch the folder
// again and catch up on what was missed.
//
// On Linux each drive gets one of two implementations, chosen when its watch
// is made: fanotify (CFileWatcherFanotify), one filesystem mark per drive
// and no watch per folder, where the service may use it (CAP_SYS_ADMIN, a
// kernel with filesystem marks and FAN_RENAME); otherwise inotify
// (CFileWatcherInotify), a watch on every folder of its tree and a rescan of
// those past the watch limit. Either reads the notices on the thread that
// added the watch, through its event loop.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

namespace FW {

using WatchID = uint32_t;

enum Action : uint32_t {
    Add = 1,
    Delete = 2,
    Modified = 3,
    RenamedOld = 4,
    RenamedNew = 5,
    Written = 6,
    RemovedFolder = 7,
};
// Added to a removal or to either half of a rename when the notice said that
// the entry is a folder: what moved is known from the notice, whatever the
// disk holds by the time it is handled.
constexpr uint32_t FolderFlag = 0x100;

// What a fanotify watch has read since it was made: every notice, those
// that named nothing on its drive (other folders of the file system), those
// that named one of the service's own folders, and how many folders
// elsewhere it has asked the kernel to keep quiet about.
struct WatchCounts {
    uint64_t notices = 0;
    uint64_t outside = 0;
    uint64_t own = 0;
    uint64_t silenced = 0;
};

// A watched folder as the kernel takes it: its bytes, without a trailing
// "/" (except "/").
QByteArray watchRoot(const QString& directory);

class IFileWatchListener {
public:
    virtual ~IFileWatchListener() = default;
    // folder ends with "/"; folder + filename is the full path.
    virtual void handleFileAction(WatchID watchid, const QString& dir, const QString& filename,
                                  uint32_t action) = 0;
};

struct WatchEntry;

class IFileWatcherImpl {
public:
    virtual ~IFileWatcherImpl() = default;
    // Returns the new watch's id, or 0 when the folder cannot be watched.
    virtual WatchID addWatch(const QString& directory, IFileWatchListener* listener) = 0;
    virtual void removeWatch(WatchID watchid) = 0;
    virtual void removeWatch(const QString& directory) = 0;
    virtual void update() = 0;
    virtual void handleAction(WatchEntry* watch, const QString& filename, uint32_t action) = 0;
};

class CFileWatcher {
public:
    CFileWatcher();
    virtual ~CFileWatcher();
    CFileWatcher(const CFileWatcher&) = delete;
    CFileWatcher& operator=(const CFileWatcher&) = delete;

    WatchID addWatch(const QString& directory, IFileWatchListener* listener);
    void removeWatch(const QString& directory);
    void removeWatch(WatchID watchid);
    void update();

    // Folders that the watches never enter (the other drives' roots).
    void setExcludedFolders(const QStringList& folders);
    // The service's own folders (application and index): the watches made
    // after this raise no notice for the service's writes there.
    void setOwnFolders(const QStringList& folders);
    // False once a watch has ended (overflow, or its folder went away).
    bool isActive(WatchID watchid) const;
    // Called with the id of a watch that has just ended by itself, on the
    // thread that reads the notices and while they are being handled: the
    // handler must not add or remove watches before returning.
    void setEndedHandler(std::function<void(WatchID)> handler);
    // "fanotify" or "inotify": what watches the drive of that id ("" when
    // there is no such watch).
    QString kindOf(WatchID watchid) const;
    // Zeros for an inotify watch or none.
    WatchCounts countsOf(WatchID watchid) const;

private:
    std::unique_ptr<class CFileWatcherInotify> inotify_;
    std::unique_ptr<class CFileWatcherFanotify> fanotify_;
};

}  // namespace FW
