// Copies an index database's write-ahead log back into the file on a
// connection and a thread of its own, so that the writer goes on writing
// while pages are read from the log, opened, sealed again and written to
// the file: the log lets a checkpoint run beside the one writer.
//
// The writer's connection checkpoints nothing itself (its automatic
// checkpoints are off: attach); after each of its commits SQLite tells
// the checkpointer how many frames the log holds, and once that is
// kWalCheckpointFrames more than the last checkpoint left, the thread
// copies what is committed (a passive checkpoint: it never waits for a
// reader or the writer, and copies what the oldest reader allows). A page
// changed by many commits between two checkpoints is copied and sealed
// once, not once a commit.
//
// The log starts again from its beginning only when everything in it has
// been copied back at the moment the writer begins its next transaction,
// and no reader reads frames of it. A checkpoint beside a busy writer never
// finds that: restartLog lets the writer, between a commit and its next
// transaction, wait for the copy of the frames the thread has not reached
// yet and for the readers between two of their reads (the page check reads
// in short runs, and begins none while a restart waits: restartWaiting), so
// that the log stays bounded while the writer waits only for that remainder.
//
// Thread-safe; its own connection is opened with the database key on the
// first checkpoint and closed by close (before the file is deleted or
// replaced) and by the destructor.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace brservice {

class WalCheckpointer {
public:
    WalCheckpointer();
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Turns the writer connection's own checkpoints off and has its commits
    // reported here; path is the database file the thread opens. Called
    // again after a rebuild, with the new connection.
    void attach(sqlite3* writer, const QString& path);
    // Waits for a checkpoint under way, closes the thread's connection and
    // forgets the writer's; the next attach opens it anew.
    void close();

    // Frames the log held after the last commit (0 before any).
    int logFrames() const;
    // Between a commit and the next transaction of the writer: when the log
    // holds at least minFrames, waits (at most limit) for a checkpoint of
    // everything committed, so that the next transaction starts the log
    // again. True when the log was wholly copied back (a reader of an old
    // snapshot, or a page check, may keep part of it); after a false, the
    // next wait comes only once the log has grown by kWalCheckpointFrames.
    bool restartLog(int minFrames, std::chrono::milliseconds limit);
    // Whether a restartLog waits now: a reader of the database's pages in
    // runs (the page check) ends its read and begins no other meanwhile, so
    // that the restart waits only for the run under way.
    bool restartWaiting() const { return restartWaiting_; }
    // Checkpoints that ran (tests and benchmarks).
    int64_t checkpoints() const;

private:
    struct Connection;

    static int onCommit(void* self, sqlite3* db, const char* name, int frames);
    void committed(int frames);
    void run();
    // One checkpoint of mode on the thread's connection (opened first when
    // needed): the frames in the log and those copied back (-1 when it
    // could not run). True when SQLite reported it done.
    bool checkpointOnce(const QString& path, int mode, int* log, int* copied);
    // A checkpoint that copies every frame and waits for the readers of
    // the log to leave it (so that the writer's next transaction starts it
    // again), tried until `until`; true when it did.
    bool restartOnce(const QString& path, std::chrono::steady_clock::time_point until, int* log, int* copied);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    QString path_;                 // guarded by mutex_; empty once closed
    sqlite3* writer_ = nullptr;    // guarded by mutex_
    int logFrames_ = 0;            // guarded by mutex_: after the last commit
    int copiedUpTo_ = 0;           // guarded by mutex_: frames the last checkpoint left behind it
    std::chrono::steady_clock::time_point restartUntil_{};  // guarded by mutex_: a restart is asked for until then
    int retryRestartAt_ = 0;       // guarded by mutex_: the log a restart waits for again after one failed
    int64_t requested_ = 0;        // guarded by mutex_: checkpoints asked for
    int64_t finished_ = 0;         // guarded by mutex_: the requests answered
    int64_t checkpoints_ = 0;      // guarded by mutex_
    bool wholeCopied_ = false;     // guarded by mutex_: the last one copied every frame
    bool running_ = false;         // guarded by mutex_: one is under way
    bool stop_ = false;            // guarded by mutex_
    std::atomic<bool> restartWaiting_{false};
    bool failedOnce_ = false;      // the thread's: one debug line per failing database
    // The thread's connection: used by the thread while running_, opened
    // by it, closed by close once no checkpoint runs.
    std::unique_ptr<Connection> conn_;
    std::thread thread_;
};

}  // namespace brservice
