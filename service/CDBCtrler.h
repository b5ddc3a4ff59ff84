// One drive's full-text index database: creates or rebuilds the file, opens
// it with the shared key, keeps one long write transaction open on it,
// writes the rows of new, changed and removed files and of files whose path
// changed, and commits in batches: after 300 writes (msgCommit), on a timer
// of 5 to 14 seconds drawn per drive, and on request. A batch that grows
// far past that (the thread that commits is held up, or commits fail) is
// committed by the writer itself, and when even that fails the writes are
// refused as busy, so the batch never grows without bound. After each
// commit the full-text segments are merged in short transactions of their
// own (IndexMerge.h), so no write transaction carries a large merge; the
// merges due after the writer's own commits (that one, a removal's, a path
// change's) wait for the next OnCommit, so the writer goes on at once. An
// OnCommit merges for a second at most and leaves the rest for the next
// one or for the service's idle time, so that no new file waits long for
// its commit; once enough files were written anew, the whole index is
// merged again, bit by bit, and the pages freed are given back.
//
// The writes of a batch are remembered until it is committed. A file's two
// rows must change together, but a savepoint per file would make the
// full-text table flush its pending terms into a new segment per file (and
// merge them), so the writes run without one; when a write fails half-way,
// the open transaction is rolled back and the batch written again with a
// savepoint per write, so that only the failing file is left out. A commit
// that fails (a full disk, an I/O error) keeps the batch: when SQLite rolled
// the transaction back, the batch is written again into a new one, and the
// commit is retried on the next request, timer tick or write once the retry
// pause is over: a second after the first failure, then twice the last pause
// after each try that failed again, up to a minute, so that a disk that stays
// full is not written to every second. With the journal on disk a full disk
// fails the writes too, before any commit: the batch is then held outside
// any transaction, whole, and written again at the next try. Writes that
// fail for such a passing reason (a full disk, a folder turned read-only)
// are refused as busy and come back through the queue, and are tried again
// only after the same pause; only a write that can never succeed is
// dropped. Inserts count as committed once their batch is.
//
// Stored on disk, do not change: table file_list (`index`, crc,
// last_index_time as the low 32 bits of the Unix time, path in UTF-8, size
// in bytes or NULL when not known; a file without size gains it) with
// the index idx_crc, and the FTS4 table indexer (crc, ext, content,
// tokenizer brt). A file's rows are linked by crc, pathCrc of its path.
//
// A file is written as an upsert by key: a change of a key that has no rows
// yet (its first extraction failed) inserts them, and a new file whose key
// already has rows (re-enumerated after its folder was renamed) updates
// them. Updates, removals and re-keying find the indexer rows through the
// full-text index on crc, never by a scan of the whole table.
//
// A document's text reaches the writer in UTF-8 with its full-text tokens,
// made by the extraction worker that read it (CDocFile::prepareIndexText),
// so the writer, the one thread every write waits for, neither converts
// nor tokenizes it; a text without them is tokenized here as before.
//
// The log is copied back into the file by a checkpointer of the controller's
// own (WalCheckpointer.h), on a connection and a thread of its own, so no
// commit of the writer carries a checkpoint.
//
// Threads: the controller lives in the thread that creates it, whose event
// loop runs its timer and the queued msgCommit; the writes come from the
// indexer's database worker; OnCommit also runs on the thread that stops
// the indexer. The write mutex guards the connection, its statements and the
// pending-write count: insert, update and OnCommit only try it (busy: false,
// or no commit), remove and rename wait for it.
#pragma once

#include "service/FileStamp.h"
#include "service/PathKind.h"
#include "service/WalCheckpointer.h"
#include "support/sqlite/CppSQLite3DB.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CDocFile;

class CDBCtrler : public QObject {
    Q_OBJECT
public:
    // Writes in one transaction before a commit is asked for.
    static constexpr int kCommitBatch = 300;
    // Text (UTF-16 units) in one transaction before a commit is asked for:
    // a few large files make a batch as heavy as many small ones.
    static constexpr qint64 kCommitText = 4 * 1024 * 1024;
    // A batch this many times past either bound is committed by the writer.
    static constexpr int kHardFactor = 4;

    // Starts the commit timer at once (before open).
    explicit CDBCtrler(QObject* parent = nullptr);
    // Commits the open transaction (a failure is dropped) and closes.
    ~CDBCtrler() override;
    CDBCtrler(const CDBCtrler&) = delete;
    CDBCtrler& operator=(const CDBCtrler&) = delete;

    // Opens the database at path with the installation's key, filling times
    // with each stored key's last index time and size. A database without
    // the size column gains it, empty. A missing file is created; a file
    // that is not a database of this system (wrong key, any page damaged,
    // missing a table) is deleted and rebuilt, with a debug line. Any other
    // failure (busy, I/O, no key) leaves the file alone. True when the
    // database is open and ready for writing.
    bool open(const QString& path, FileStamps& times);
    // Writes a new, empty index database at the stored path, replacing the
    // file in one step: made whole beside it first, so that a reader of the
    // path never meets a database without its tables. True on success.
    bool create();
    // Opens the stored path, runs the test query, reads every page, loads
    // the stamps, prepares the statements and begins the write
    // transaction; true on success.
    bool openExisting(FileStamps& times);

    // Write the document's rows (key, path, extension, text, time) inside
    // the open transaction, inserting or updating as the key's rows require.
    // False when the write mutex is busy or the write failed for a passing
    // reason (try again later); a write that can never succeed is dropped
    // and gives true.
    bool insert(const std::shared_ptr<CDocFile>& doc);
    bool update(const std::shared_ptr<CDocFile>& doc);
    // Deletes the key's rows and commits. True, unless a passing failure
    // (a full disk) means the removal must be tried again later.
    bool remove(qint64 crc);
    // Deletes the rows of every key for which found (key, stored path) gives
    // false, and commits; removed (when given) receives those keys. found is
    // called with the write mutex held. True, or false as remove.
    bool removeMissing(const std::function<bool(qint64, const QString&)>& found,
                       std::vector<qint64>* removed = nullptr);
    // Deletes the rows of path and of every path below it as a folder (the
    // exact, case-sensitive prefix path + "/"), and commits; removed (when
    // given) receives their keys. True, or false as remove.
    bool removeFolder(const QString& path, std::vector<qint64>* removed = nullptr);
    // Gives the rows of oldPath (and, for a folder, of every path below it)
    // their new path and key, first deleting any rows the new key already
    // has, and commits. kind is what moved, as its notice said: the disk is
    // not asked, since by now the path may have moved on. Paths are matched
    // exactly and only the leading folder is replaced. movedKeys (when
    // given) receives the new keys of the files re-keyed, except those whose
    // new key had rows of its own (which may have been newer). True, or
    // false as remove.
    bool rename(const QString& oldPath, const QString& newPath, PathKind kind,
                QSet<qint64>* movedKeys = nullptr);

    // After an open (which reads only what the test query and the load
    // need, also after a crash), reads every page once in the background,
    // at idle I/O priority, and rebuilds the database as the open does when
    // one is damaged; does nothing more after the first call. The indexer
    // calls it once its first enumeration has ended.
    void startPageScan();
    // The same check once more (a check still running is let finish, and
    // the new one follows at the next startPageScan): after a quiet spell
    // that followed changes, or when a reader met damage.
    void checkPagesAgain();
    // Tests: waits for the background page check to end.
    void waitForPageScan();

    // The timer interval in whole seconds, 5 to 14.
    int commitInterval() const;

    bool isOpened() const { return opened_; }
    // The bound of the log: writes wait past it until readers let it be
    // copied back (the larger of 256 MiB and the database's size).
    static int64_t logBound(int64_t databaseBytes);
    // Bytes of a log holding frames frames.
    static int64_t logBytes(int frames);
    // Size of the log past which an idle index cuts it back.
    static constexpr int64_t kLogLimit = int64_t(16) << 20;
    const QString& path() const { return path_; }
    // Writes since the last commit, 0 to 300.
    int pendingWrites() const { return pendingWrites_; }
    // Inserts (not updates) whose batch has been committed since open.
    int committedInserts() const { return committedInserts_; }
    // Whether the last commit failed and its batch waits for a retry.
    bool commitFailing() const { return failing_; }
    // Tests only: how long after the last failure the next try comes.
    std::chrono::milliseconds retryPause();
    // Tests only: holding it makes insert and update busy.
    std::mutex& writeMutex() { return writeMutex_; }
    // Commits pending writes if the write mutex is free, leaving the merges
    // due to the next OnCommit, so that what was written counts at once.
    void commitPending();
    // The watch of the index's files (the status thread, every 2 s): when
    // the database is no longer the file at its path, or its log or the
    // log's index (-wal, -shm) was removed, replaced or cut short, the
    // index is opened again at its path, with one line in the output;
    // what was committed goes into the database first where the files
    // still allow it, the changes not yet committed are kept, and where
    // committed changes were lost msgRebuilt asks for the drive's files
    // again. True when it opened the index again.
    bool checkFiles();
    // An index that could not be opened for a passing reason (a lock held,
    // a folder that cannot be written for now) is tried again after the
    // retry pause; once it opens, msgRebuilt asks for the drive's files.
    // True when it opened now.
    bool retryOpen();
    // When nothing is to be written: a log grown past its limit is copied
    // into the database and cut back, once no reader holds an older view.
    void cutBackLog();
    // When nothing is to be written (the status thread): commits what is
    // pending, goes on with the merge work left (a rewrite included) and
    // gives free pages back, for at most a slice.
    void mergeWhenIdle();
    // Tests and tools: whether merge work is left (due, under way, a
    // rewrite due, or free pages to give back).
    bool mergeWorkLeft();
    // Whether writes wait because the log reached its bound while a reader
    // holds an old view of the index.
    bool waitingForLog() const { return logWaiting_; }

Q_SIGNALS:
    void msgCommit();
    // A write, commit, removal or path change met damage (a page failing
    // its tag, corruption): the database was deleted and created again,
    // empty and open for writing (when that worked). Emitted on the thread
    // that wrote; every file of the drive must be offered again.
    void msgRebuilt();

public Q_SLOTS:
    // Commits pending writes if the write mutex is free; a failed commit is
    // retried by the next call.
    void OnCommit();

private:
    // One change of the open batch, kept until the batch is committed.
    struct Op {
        enum Kind { kWrite, kRemove, kRename, kRemoveMissing } kind;
        std::shared_ptr<CDocFile> doc;  // kWrite
        bool isNew = false;             // kWrite: an insert, counted at commit
        qint64 crc = 0;                 // kRemove
        QString oldPath, newPath;       // kRename
        PathKind pathKind = PathKind::kFile;  // kRename
        std::vector<qint64> keys;       // kRemoveMissing (and removeFolder): the keys deleted
    };
    enum class Outcome { kDone, kDropped, kRetry };

    bool openExisting(FileStamps& times, bool& damaged);
    // openExisting for the file create has just put at the path.
    bool openCreated(FileStamps& times, bool& damaged);
    // Writes the tables and the stamp of a new index database into file,
    // and every page of it into the file itself.
    bool build(const QString& file, const std::string& key);
    // Whether the file fails to open because the installation's key is not
    // the one it was sealed with.
    bool sealedWithAnotherKey() const;
    // Compiles the statements of the writes on the open connection.
    void prepareStatements();
    bool write(const std::shared_ptr<CDocFile>& doc, bool isNew);
    // Runs op's statements; guarded wraps them in a savepoint, so that a
    // failure leaves nothing of them. Throws what SQLite threw.
    void apply(Op& op, bool guarded, QSet<qint64>* moved);
    void enter(Op& op);
    bool inTransaction() const;
    // A batch with no transaction holding it (it could not be written
    // again, or SQLite rolled it back): written again before anything else.
    bool batchHeld() const;
    // remove, rename and removeMissing: commits what is pending, runs op and
    // commits it; false when op must be tried again later.
    bool runAndCommit(Op& op, QSet<qint64>* moved);
    // Deletes the keys of op (kRemoveMissing) as runAndCommit does.
    bool removeKeys(Op& op, std::vector<qint64>* removed);
    // The rows of oldPath, and when folder is set of every path below it.
    void selectMoved(const QString& oldPath, bool folder, const std::function<void(qint64, QString)>& row);
    void writeRows(const CDocFile& doc);
    void renameRows(const QString& oldPath, const QString& newPath, PathKind kind, QSet<qint64>* moved);
    // Runs op and enters it into the batch; after a failure the batch is
    // written again, each change under a savepoint, and op once more alone.
    Outcome perform(Op& op, QSet<qint64>* moved);
    // Rolls the open transaction back (when SQLite has not) and begins a
    // new one holding the batch again; false when even that failed.
    bool rebuildTransaction();
    // Rolls back and keeps the batch whole (what was written again, then
    // old from from on) for a retry.
    void holdBatch(std::vector<Op>& old, size_t from, const CppSQLite3Exception& e);
    // A failing database is tried again only once its pause is over; each
    // try that fails again doubles the pause, up to a minute.
    bool retryPaused() const;
    void noteFailure();
    // A change waits for the pause: the batch is held outside any
    // transaction, or the last change was refused for a passing reason.
    bool waitingForRetry() const;
    // Commits the batch and begins the next transaction; false when the
    // commit failed (the batch is kept, see the header comment).
    // merge: how long the merges due may run (OnCommit, idle); the writer's
    // own commits leave them to the next OnCommit.
    enum class MergeSlice { kNone, kAfterCommit, kIdle };
    bool commitAndBegin(MergeSlice merge);
    // The full-text segments of each level, "level:count ..." (the
    // benchmark's trace of the writer's waits).
    QString segmentLevels();
    // Between a commit and the next transaction: adds the pages the batch
    // added to the merge work due and runs that work, in short transactions
    // of its own, for at most the slice (CDBCtrlerMerge.cpp). False when
    // damage rebuilt the database (a new transaction is then open).
    bool mergeSegments(MergeSlice slice);
    // Merge transactions until the work due is done (when idle, also a
    // merge under way) or until end; then, when idle and time is left,
    // free pages given back. Throws what SQLite threw.
    void workOffMerges(std::chrono::steady_clock::time_point end, bool idle);
    // How long the restart of the log after a commit may wait: after its
    // merges, what is left of their slice (at least kWalRestartLeastWaitMs).
    std::chrono::milliseconds restartWait(MergeSlice slice) const;
    // Begins a rewrite of the whole index once enough files were written
    // anew or removed since the last one (support/Limits.h).
    void startRewriteIfDue();
    // Between a commit and the next transaction: whether idle time has merge
    // work left (see mergeWorkLeft). Throws what SQLite threw.
    bool idleWorkDue();
    // A write's share of the batch bounds, and whether they are passed
    // (factor 1: ask for a commit; kHardFactor: commit now).
    bool batchOver(int factor) const;
    // On damage, or a file no longer at its path: closes, rebuilds, reopens,
    // emits msgRebuilt; true. False (nothing done) for any other error. The
    // write mutex is held.
    bool rebuildIfDamaged(const CppSQLite3Exception& e);
    // True when the key had rows.
    bool deleteKey(qint64 crc);
    void closeConnection();
    // Drops the connection's clean cached pages, so that the statements of
    // the next batch read the file as it is now: a page damaged on disk is
    // met (and the database rebuilt) instead of hidden by a good copy in
    // memory while the window's searches fail on it.
    void forgetCachedPages();
    // The background page check, on its own thread; generation is the
    // rebuild count it started under (a rebuilt file is not its business).
    void scanPages(int generation);
    void stopPageScan();
    // Ends a page check that runs (before the write mutex is taken: the
    // check takes it at its end); true when one ran, to start it again.
    bool pausePageScan();

    // What the watch of the files found (CDBCtrlerFiles.cpp).
    enum class FilesChange { kNone, kDatabaseMoved, kLogLost, kLogIndexLost };
    struct FileId {
        bool present = false;
        uint64_t device = 0, inode = 0;
        int64_t size = 0;  // the -shm: the largest size seen
    };
    // The log and its index as the open found them; guarded by writeMutex_.
    void noteFiles();
    FilesChange filesChanged(QString* what);
    // Whether a failure may come from the files rather than the database
    // (they changed under it): then it is neither damage nor final.
    bool filesInDoubt();
    // Whether the log or the view of its index was cut short: nothing is
    // committed or copied back through them.
    bool filesCutShort();
    // Opens the index again after change; true when it is open.
    bool reopen(FilesChange change, const QString& what);
    // What the log holds goes into the database, the log cut back; true
    // when nothing is left in it.
    bool copyLogBack(int busyMs);
    // After a commit: whether the log has reached its bound, and whether
    // writes may go on (a reader let it be copied back).
    void checkLogBound();
    bool logLetsWrite();

    QTimer commitTimer_;
    QString path_;
    std::atomic<bool> opened_{false};
    CppSQLite3DB db_;
    std::mutex writeMutex_;
    std::atomic<int> pendingWrites_{0};  // written under writeMutex_
    std::atomic<int> committedInserts_{0};  // written under writeMutex_
    std::atomic<bool> failing_{false};   // written under writeMutex_
    bool refusing_ = false;              // guarded by writeMutex_: the last change refused for now
    std::vector<Op> batch_;              // guarded by writeMutex_
    qint64 batchText_ = 0;               // guarded by writeMutex_
    std::chrono::steady_clock::time_point lastFailure_;  // guarded by writeMutex_
    std::chrono::steady_clock::duration retryPause_{};   // guarded by writeMutex_
    int64_t pagesAtBegin_ = 0;           // guarded by writeMutex_: used pages as the batch began
    std::atomic<bool> pageScanDue_{false};  // a page check is asked for
    std::atomic<bool> scanning_{false};     // the page check's thread runs
    std::atomic<int> rebuilds_{0};          // written under writeMutex_
    std::mutex scanMutex_;                  // guards pageScan_; taken with no other lock after it
    std::thread pageScan_;
    std::atomic<bool> stopScan_{false};
    int64_t mergeDebt_ = 0;              // guarded by writeMutex_: merge work (blocks) committed, not yet done
    // guarded by writeMutex_: the writer's own commits added merge work
    // since the last slice, which an OnCommit runs even with nothing to commit
    bool mergesLeftByWriter_ = false;
    int64_t batchReplaced_ = 0;          // guarded by writeMutex_: rows of texts the batch replaced or removed
    int64_t replaced_ = 0;               // guarded by writeMutex_: the same, committed since the last rewrite
    bool rewriting_ = false;             // guarded by writeMutex_: a rewrite of the whole index runs
    std::chrono::steady_clock::time_point sliceEnd_;  // guarded by writeMutex_: the merges' slice ends
    // guarded by writeMutex_: idle time may have merge work (a merge under
    // way, free pages, a rewrite due), as the last idle slice or a commit
    // left it; true after an open, for a merge a restart left under way.
    bool idleWorkLeft_ = true;
    FileId walId_, shmId_;               // guarded by writeMutex_
    bool openRefused_ = false;           // guarded by writeMutex_: the open failed for now, said once
    std::atomic<bool> logWaiting_{false};  // written under writeMutex_
    std::chrono::steady_clock::time_point logTried_;  // guarded by writeMutex_
    // Copies the log back beside the writer, on its own connection.
    brservice::WalCheckpointer checkpointer_;

    CppSQLite3Statement indexerInsert_;
    CppSQLite3Statement fileListInsert_;
    CppSQLite3Statement indexerUpdate_;
    CppSQLite3Statement fileListUpdate_;
    CppSQLite3Statement indexerDelete_;
    CppSQLite3Statement fileListDelete_;
    CppSQLite3Statement indexerRekey_;
    CppSQLite3Statement fileListRekey_;
    CppSQLite3Statement selectMoved_;
};
