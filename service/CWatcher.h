// The service's directory-change watcher: one recursive watch per readable
// drive, whose notices (handled on the thread that called start, the
// index-manager thread) become indexer calls: a changed file goes to
// addFile, a removed one to removeFile, a folder that left the drive with
// its files (moved elsewhere) to removeFolder, a renamed file or folder to
// renameFile.
//
// Only regular files are ever handed on (no links, pipes or devices). A
// rename or removal is judged from its notice (file or folder, from and to),
// never from what the disk holds when it is handled, so renames and
// removals reach the indexer in the order they happened. A change noticed
// for a path that no longer exists waits for a rename notice that shows
// where its file went (bounded), and is dropped otherwise. A save through a
// temporary file and a rename reaches the index as a change of the saved
// file; a watched file renamed to a name that is not watched leaves the index.
//
// A drive whose watch ends by itself (notices lost in a queue overflow, the
// root gone) or could not be armed is watched again at once, and then every
// 30 seconds until that works; each new watch asks the rescan handler for a
// new enumeration, which finds what changed while nothing watched.
//
// A write through one name of a file with several (hard links) is reported
// under every other name the indexer noted. When the file has names that
// were not noted (it had one name when the enumeration listed it, and was
// linked since), the rescan handler is asked, once per link count, for an
// enumeration, which notes them.
//
// reloadExtensions may run on another thread than the notices; the
// extension list is guarded by a mutex. reviveWatches may be called from
// any thread; the watches are armed on the watcher's own (Qt) thread, the
// one that called start.
#pragma once

#include <sys/stat.h>

#include "service/CFileWatcher.h"
#include "service/PathKind.h"
#include "service/ScanDrive.h"

#include <QStringList>
#include <QThread>
#include <atomic>
#include <boost/thread/mutex.hpp>
#include <functional>
#include <memory>

class QTimer;

class IIndexSink;
class IExtensionStore;
class CWatcher;

class CChangeListener final : public FW::IFileWatchListener {
public:
    explicit CChangeListener(CWatcher* watcher) : watcher_(watcher) {}
    void handleFileAction(FW::WatchID watchid, const QString& dir, const QString& filename,
                          uint32_t action) override;

private:
    QString oldPath_;  // the first half of a rename
    CWatcher* watcher_;
};

class CWatcher : public QThread {
    Q_OBJECT
public:
    using DriveSource = std::function<ScanDriveList()>;

    // indexer and store are not owned and must outlive the watcher.
    CWatcher(IIndexSink* indexer, IExtensionStore* store, DriveSource drives, QObject* parent = nullptr);
    ~CWatcher() override;

    // Arms one watch per readable drive on the calling thread, whose event
    // loop then delivers the notices, and starts the thread. Always true.
    bool start();
    // Ends the thread (the watches stay armed); the result of the wait.
    bool stop();
    void reloadExtensions();
    // What is called (on the thread that armed the watches) once a drive is
    // watched again after its watch had ended or failed. Set before start.
    void setRescanHandler(std::function<void()> handler) { rescan_ = std::move(handler); }
    // Arms again, soon, every drive watch that has ended or failed, and
    // writes what each fanotify watch has read so far.
    void reviveWatches();
    // The service's own folders (application, index): its writes there
    // raise no notice. Set before start.
    void setOwnFolders(const QStringList& folders) { watcher_.setOwnFolders(folders); }

    bool isWatchedFile(const QString& path);
    // The name alone: not a temporary name, and of a watched extension.
    bool isWatchedName(const QString& path);
    void onAdded(const QString& path);
    void onRemoved(const QString& path);
    // A folder gone with everything below it.
    void onFolderRemoved(const QString& path);
    void onModified(const QString& path);
    // A file whose content was written: read again even when its time and
    // size are the same as before.
    void onWritten(const QString& path);
    // kind is what the notice said moved.
    void onRenamed(const QString& oldPath, const QString& newPath, PathKind kind);

    // For tests: the watch layer, to see whether a drive's watch has ended.
    const FW::CFileWatcher& fileWatcher() const { return watcher_; }
    const QList<FW::WatchID>& watchIds() const { return watchIds_; }

protected:
    void run() override;

private:
    struct DriveWatch {
        ScanDrive drive;
        FW::WatchID id = 0;  // 0 while the drive has no watch
    };

    bool hasWatchedExtension(const QString& path);
    void reportChange(const QString& path, bool rewritten);
    // Hands the file at path, as st found it, to the indexer.
    void report(const QString& path, const struct stat& st, bool rewritten);
    void watchEnded(FW::WatchID id);
    void logCounts() const;
    // Tries every drive without a watch; true when one got its watch back.
    bool armDeadWatches();
    // A change noticed for a path already gone (its file or a folder above
    // it was renamed before the notice was read): reported once a rename
    // notice shows where the file went.
    void awaitRename(const QString& path, bool rewritten);
    void followAwaiting(const QString& oldPath, const QString& newPath, PathKind kind);

    boost::mutex mutex_;
    std::atomic<bool> stopFlag_{false};
    IIndexSink* indexer_;
    IExtensionStore* store_;
    QStringList extensions_;  // guarded by mutex_
    FW::CFileWatcher watcher_;
    CChangeListener listener_;
    DriveSource drives_;
    QList<FW::WatchID> watchIds_;  // the live watches
    QList<DriveWatch> driveWatches_;
    std::function<void()> rescan_;
    std::unique_ptr<QTimer> retryTimer_;
    std::unique_ptr<QTimer> nameSearch_;  // a rescan for names nobody noted
    struct Awaiting {
        QString path;
        bool rewritten;
    };
    QList<Awaiting> awaiting_;  // the notices' thread only; oldest first
};
