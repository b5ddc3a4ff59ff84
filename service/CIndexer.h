// The service's indexing: decides for each file the enumerator or the
// watcher reports whether it is new, newer or unchanged, moves the work
// through three task queues (extraction of office and PDF files one at a
// time, extraction of everything else in parallel, database writes), owns
// one index database controller per readable drive, and runs the status
// thread that publishes progress in the status block.
//
// The stamp map remembers, for every key, the modification time that was
// queued last and the size last reported (one hash entry of two numbers
// per file); it is rebuilt from the databases at each start, which keep
// both. The time is stored when a file is queued, so a file whose text
// cannot be read is not tried again until its time or size changes or the
// service restarts. A file is read again when its time differs from the
// stored one in either direction, when its size differs from the one
// stored or last reported (a rewrite that kept its time, also one made
// while the service was stopped), or when the watcher saw it closed after
// a write.
//
// Order of work on one path: a removal or path change goes straight to the
// database queue and may overtake the same file's extraction. Path changes
// and removals keep the order in which they happened (one queue, one
// worker); a change still queued follows its file through the renames that
// came after it (the file's or a folder's above it): it is read where the
// file is now and written where its rows are when the write runs. A change
// whose file is not found waits (bounded) for the rename that shows where
// it went; one whose file changed again meanwhile is dropped for the later
// change. The files of a path change that it did not find in the database
// are offered again under their new paths. A folder that left the drive
// takes the rows of every file below it; their keys are known only to the
// database, so their stamps go once the rows have. Removals and path
// changes still queued at stop are carried out before the final commit; new and changed files still
// queued are dropped and offered again by the next start's enumeration,
// because their rows, and so their times, never reached the database.
//
// Memory: the queues are bounded well below their default capacity (a few
// thousand files waiting for extraction, a few MiB of text waiting for the
// writer), so producers wait instead of holding a whole drive's files or
// texts. What grows with the drive is the stamp map and, during an
// enumeration pass, the set of keys the pass reported.
//
// A document over its budget (extraction/DocumentBudget.h) is written with
// what it kept, even no text, so that its row holds its time, and gets one
// log line naming the limit once that write is done. A long text (a bomb's
// beginning, a book) weighs a quarter of the write queue at most and lets
// the writes queued behind it go first once. One large document at a time
// is in memory: one whose reading grew past limits::kDocumentGrownBytes, a
// plain-text file larger than that, or a long text takes the place for
// large documents and keeps it until its text is written; the next one
// waits for it on the worker of office files, where large plain-text files
// are read too, so the parallel workers never wait and small files are
// never held behind a bomb. The stop ends a reading at once (also one
// waiting for the place); what it read is not written.
//
// An enumeration pass that listed a drive completely ends with a sweep task
// on the database queue: the rows of every key the pass (or the watcher,
// meanwhile) did not report are deleted, and so are their times. The set
// of reported keys is kept until the last sweep has run, so a file reported
// during the pass but written after its end is never swept. Nor is a file
// that is there below a folder moved during the pass: the walk may have
// missed it under both names.
//
// The inserted count is that of inserts committed: a batch whose commit
// failed (a full disk) is not counted until its retry succeeds. When the
// queues are empty, the status thread commits what is pending, so the count
// reaches the last file without waiting for a commit timer. When the writes
// drain the queues after the status thread last saw them busy (the end of a
// run of work), the writer wakes it at once instead of at its next tick;
// a trickle of single changes, met by an idle look, waits for the tick, so
// it is not committed file by file.
//
// Threads: create, openDatabases, start, stop and destroy on one thread
// that runs a Qt event loop (the index-manager thread): the controllers'
// commit timers and queued requests run there, and so does offering a moved
// file again. addFile, removeFile and renameFile may be called from any
// thread at once; the map lock serialises them and is held while pushing,
// so a producer waiting for queue space holds back the others. The workers
// never take the map lock, so the queues always drain.
#pragma once

#include "platform/drives/DriveList.h"
#include "service/CMoveLog.h"
#include "service/CParallelTaskQueue.h"
#include "service/CTaskQueue.h"
#include "service/FileStamp.h"
#include "service/IIndexSink.h"

#include <QChar>
#include <QHash>
#include <QMap>
#include <QMultiHash>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CDBCtrler;
class CDocFile;

namespace brplatform {
class IKernelObjects;
class IProcessMemory;
}  // namespace brplatform

class CIndexer : public QObject, public IIndexSink {
    Q_OBJECT
public:
    // What the indexer takes from the machine; the service uses system(),
    // tests a temporary folder, their own drives and fakes.
    struct Environment {
        std::function<brplatform::DriveList()> drives;  // the drive list
        std::function<QString()> indexFolder;           // the folder of the index databases
        std::function<void(const QString&)> addLog;     // a line for the Logs table
        brplatform::IKernelObjects* kernelObjects = nullptr;  // the status block's home
        brplatform::IProcessMemory* memory = nullptr;         // the working set
        // The page check after changes: once the queues have been empty this
        // long after a write, and no sooner than checkEvery after the last.
        std::chrono::seconds quietBeforeCheck{60};
        std::chrono::seconds checkEvery{3600};

        // The drive list of the store (saving an automatic assignment), the
        // setting IndexPath (else the application folder), addLog, and the
        // machine's kernel objects and memory.
        static Environment system();
    };

    // Trimming thresholds of the working set, tested every 2 seconds: when
    // idle, and at any time.
    static constexpr uint64_t kIdleTrimBytes = 0x10000000;
    static constexpr uint64_t kBusyTrimBytes = 0x32000000;
    // Status block states.
    static constexpr int8_t kStateIndexing = 4;
    static constexpr int8_t kStateIdle = 3;

    explicit CIndexer(QObject* parent = nullptr);
    // The objects env points to must outlive the indexer.
    explicit CIndexer(Environment env, QObject* parent = nullptr);
    // Stops (as stop), then closes the databases (each commits), then drops
    // what is still queued.
    ~CIndexer() override;
    CIndexer(const CIndexer&) = delete;
    CIndexer& operator=(const CIndexer&) = delete;

    // Opens "<index folder>/<letter>.db" for every readable drive and loads
    // the stored times; true when at least one database is open.
    bool openDatabases();
    // The folder the last openDatabases took the index databases from.
    QString indexFolder() const { return indexFolder_; }
    // Starts the three workers and the status thread.
    void start();
    // Stops the workers, carries out the removals and path changes still
    // queued, commits every database and ends the status thread (joined).
    void stop();

    // A file reported by the enumerator or the watcher (path, lower-case
    // extension without its dot, modification time, key, size when known):
    // queued for extraction when it is new, rewritten, or its time or size
    // differs from what the maps hold. True.
    bool addFile(std::shared_ptr<CDocFile> doc) override;
    // A deleted file: its rows go, and so does its time. True.
    bool removeFile(const QString& path) override;
    // A folder that left the drive (deleted, or moved elsewhere): the rows
    // of every file below it go, and so do their stamps. True.
    bool removeFolder(const QString& path) override;
    // A file or folder whose path changed: its rows (and those below a
    // folder) are re-keyed, the file's time moves to the new key, and the
    // changes of files below it still queued follow them. True.
    // kind is what the notice said moved; the disk is not asked, since by
    // the time the task runs the path may have moved on again.
    bool renameFile(const QString& oldPath, const QString& newPath, PathKind kind) override;
    // Names of files with more than one (see IIndexSink).
    void noteLinked(const QString& path, uint64_t device, uint64_t inode) override;
    QStringList linkedNames(uint64_t device, uint64_t inode) override;
    bool searchOtherNames(uint64_t device, uint64_t inode, uint64_t links) override;
    // An enumeration pass begins: every key reported from now on is noted.
    void passStarted() override;
    // It ended: each drive under one of completeRoots gets a sweep task.
    void passFinished(const QStringList& completeRoots) override;
    void logLine(const QString& line) override;

    // Queue bounds: extraction tasks (weight 40 each) and text (UTF-16 units).
    static constexpr uint32_t kExtractionCapacity = 40 * 4096;
    static constexpr uint32_t kWriteCapacity = 4 * 1024 * 1024;

    // The queues' callbacks; user data is the indexer. extractTask always
    // returns true; writeTask false when the database was busy.
    static bool extractTask(IndexTask* task, void* userData);
    static bool writeTask(IndexTask* task, void* userData);

    // Counters published in the status block.
    int32_t newFileCount() const { return newFiles_; }
    int32_t insertedCount() const;
    // True when all three queues are empty and no worker holds a task.
    bool queuesEmpty() const;
    // Tasks waiting in each queue (tests and tools).
    struct QueueCounts {
        int database, single, parallel;
    };
    QueueCounts queueCounts() const;
    // The controller of a drive, or null (tests and tools).
    std::shared_ptr<CDBCtrler> database(QChar letter) const;
    // Every page of every open index database is read once more in the
    // background (a reader met damage); a damaged one is rebuilt.
    void checkDatabases();

Q_SIGNALS:
    // The drive's index database was rebuilt after damage: its files must be
    // reported again (each is taken as new once, whatever the stamp map
    // says). Emitted on the indexer's thread.
    void msgDriveNeedsEnumeration(QChar letter);

private:
    class LargePlace;
    bool extract(IndexTask& task);
    // One line in the log when the document met a limit of its budget.
    void logBudget(const CDocFile& doc) const;
    // After a long document: the buffers it took (inflated parts, its text
    // in several forms) are free again, but the allocator would keep them
    // resident beside those of the next long document.
    void releaseFreeMemory();
    bool write(IndexTask& task);
    // The one place for a long text between its extraction and the end of
    // its write: taken by the extractor before it queues one (waiting while
    // another holds it; false at stop), given back once it is written.
    bool takeLongPlace();
    void releaseLongPlace();
    // A plain-text file that takes the place for large documents before it
    // is read (its size is known); read on the single worker.
    static bool isLargePlainText(const CDocFile& doc);
    // The single worker for office files and large plain-text files, the
    // parallel ones for the rest.
    void pushToItsQueue(const IndexTask& task);
    void statusLoop();
    // The status thread's look after a quiet spell: the page check once the
    // writes have been still for a while (idle is whether the queues are
    // empty now).
    void checkWhenQuiet(bool idle);
    void pushExtraction(IndexTask& task);
    // A queued change takes its file's path after the renames since it was
    // queued (of the file or of a folder above it): all of them, or those
    // the database has applied.
    void follow(IndexTask& task, bool appliedOnly);
    // A change whose file is not found where the renames so far put it (it
    // moved before its rename was noticed): kept until a rename shows where
    // it went (unpark, under the map lock), at most
    // kMaxChangesAwaitingRename. False when the file is there after all.
    bool park(const IndexTask& task);
    void unpark();
    // Releases the parked changes past the bound or waiting too long
    // (parkLock_ held).
    void dropStaleParked();
    QChar driveOf(const QString& path) const;
    // A database task about path (removed file or folder, path change).
    IndexTask pathTask(IndexTask::Type type, const QString& path) const;
    std::shared_ptr<CDBCtrler> databaseOf(QChar letter) const;
    // Runs on the indexer's thread after a move: the files at the new path
    // that the move did not re-key (their write was still on its way under
    // the old path) are reported again, as new.
    void offerAgain(const QString& path, const QSet<qint64>& moved);
    // Reads the file at path once more, whatever its stamp says: a save
    // within the same second at the same size.
    void reportRewritten(const QString& path);
    // Runs on the indexer's thread after a sweep or a folder's removal: the
    // keys lose their stamps (after a sweep, unless the key was reported
    // again meanwhile: unlessSeen).
    void forgetTimes(const std::vector<qint64>& keys, bool unlessSeen);
    void noteSeen(qint64 key);
    // Whether the sweep keeps the row of key at path (passLock_ held).
    bool reportedInPass(qint64 key, const QString& path) const;
    // Forgets the pass's keys and moves (passLock_ held).
    void endPass();
    // After a write: wakes the status thread when the queues just drained.
    void wakeStatusIfDrained();
    // Runs on the indexer's thread after a drive's database was rebuilt.
    void refill(QChar letter);

    Environment env_;
    QString indexFolder_;
    std::atomic<int32_t> newFiles_{0};
    std::atomic<bool> stopFlag_{false};
    bool started_ = false;

    std::thread statusThread_;
    std::mutex statusLock_;
    std::condition_variable statusWake_;  // ends the 2-second sleep at stop or drain
    // Whether the status thread's last look found work queued; a write that
    // then empties the queues sets drained_ and wakes it.
    std::atomic<bool> busySeen_{false};
    bool drained_ = false;  // guarded by statusLock_
    // Writes done, and the status thread's view of them for the page check
    // after changes (its own thread only).
    std::atomic<uint64_t> writes_{0};
    uint64_t writesChecked_ = 0;
    std::chrono::steady_clock::time_point lastWrite_, lastCheck_;
    bool pendingCheck_ = false;  // writes since the last page check

    // One large document at a time from its reading to its write: several
    // bombs read at once, or waiting in the write queue together, would hold
    // hundreds of MiB (the next one waits in its extractor meanwhile).
    std::mutex longLock_;
    std::condition_variable longFree_;
    bool longInFlight_ = false;  // guarded by longLock_

    // Renames, for the changes still queued under an older path.
    CMoveLog moves_;

    // Taken after mapLock_ when both are held; the workers take it alone.
    std::mutex parkLock_;
    struct Parked {
        IndexTask task;
        std::chrono::steady_clock::time_point since;
    };
    std::deque<Parked> parked_;  // guarded by parkLock_, oldest first

    std::mutex mapLock_;
    // The time queued last and the size reported last, per key.
    QMultiHash<qint64, FileStamp> stamps_;  // guarded by mapLock_
    QSet<QString> extensions_;            // guarded by mapLock_: every extension reported
    // Drives whose database was rebuilt, with the keys offered since then.
    QHash<QChar, QSet<qint64>> refilling_;  // guarded by mapLock_

    // Names per device and inode of the files found with more than one;
    // few on most drives. searchedAt: the link count at which the names
    // nobody noted were last looked for, so that a name the walk never
    // lists (hidden, another drive's) does not make every write look again.
    // Taken alone.
    std::mutex linkLock_;
    struct LinkedFile {
        QStringList names;
        uint64_t searchedAt = 0;
    };
    QHash<QPair<quint64, quint64>, LinkedFile> links_;  // guarded by linkLock_

    // Taken after mapLock_ when both are held; the database worker takes it
    // alone.
    std::mutex passLock_;
    QSet<qint64> seen_;      // guarded by passLock_: keys reported during the pass
    bool passOpen_ = false;  // guarded by passLock_: noting keys
    QStringList movedInPass_;  // guarded by passLock_: folders' new paths since the pass began
    int sweepsDue_ = 0;      // guarded by passLock_: sweep tasks not yet run

    // Written by openDatabases before start, then only read.
    brplatform::DriveList drives_;
    QMap<QChar, std::shared_ptr<CDBCtrler>> driveMap_;

    CTaskQueue dbQueue_{kWriteCapacity};
    CTaskQueue singleQueue_{kExtractionCapacity};
    CParallelTaskQueue parallelQueue_{kExtractionCapacity};
};
