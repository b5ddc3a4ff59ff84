// The writes of the settings-and-log store that must never wait on another
// process's lock: a database that another process holds (a reader's lock on
// config.db or log.db is enough to refuse a writer) would otherwise keep the
// writing thread, and every thread that waits for it, for as long as that
// process likes. Each write is tried once at once; one that finds its
// database busy is kept, in order, for the queue's own thread, which tries
// it again until it is written. Nobody waits on a database lock while
// holding the store's writer lock.
//
// The writes are data, so that what is still kept when the process stops
// can be written at its next start (KeptWritesFile). What is kept stays
// bounded however long the files stay busy: a state or total replaces the
// kept one of the same extension (only the last value matters), and past
// kMaxKeptLogs log rows the further ones are only counted, written later as
// one row that says how many were dropped, where they would have been.
#pragma once

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brstore {

enum class WriteOutcome { Done, Busy, Failed };

struct KeptWrite {
    // Stored in the file of kept writes: do not renumber.
    enum class Kind : unsigned char { Log = 1, Stat = 2, Total = 3, LogsDropped = 4 };
    Kind kind = Kind::Log;
    QByteArray text;  // the log row (UTF-8), or the extension of a state or total
    int value = 0;    // the state or total; the number of log rows dropped

    bool operator==(const KeptWrite& o) const { return kind == o.kind && text == o.text && value == o.value; }
};

class ConfigWriteQueue {
public:
    // One try that never waits on a lock: Busy keeps the write for later;
    // Done and Failed end it (a failure is dropped, as the store's writes
    // drop database errors). Called with the writer lock held.
    using Attempt = std::function<WriteOutcome(const KeptWrite&)>;
    // Run after the writes that were done, in their order, without the
    // writer lock.
    using Settled = std::function<void(const std::vector<KeptWrite>&)>;
    // Given every write kept once they have waited a while, and again
    // whenever that changes (an empty list once all are written), so that a
    // process that ends without a stop loses as little as it can. Runs on
    // the queue's thread without any lock.
    using Keep = std::function<void(const std::vector<KeptWrite>&)>;

    // writerLock orders the store's writes; it is held around each try only.
    ConfigWriteQueue(std::mutex& writerLock, Attempt attempt, Settled settled);
    ~ConfigWriteQueue();
    ConfigWriteQueue(const ConfigWriteQueue&) = delete;
    ConfigWriteQueue& operator=(const ConfigWriteQueue&) = delete;

    // Tries the write now when no earlier write is kept; else, or when its
    // database is busy, keeps it behind the others, within the bounds above.
    void submit(KeptWrite write);
    // Puts writes an earlier run left behind in front of every kept write,
    // for the queue's thread; from now on keep is told what is kept.
    void resume(std::vector<KeptWrite> earlier, Keep keep);
    // Waits up to timeout until no write is kept; true when none is.
    bool flush(std::chrono::milliseconds timeout);
    // Ends the queue's thread and returns the writes still kept, in order;
    // the queue forgets them and keep. A later submit starts over.
    std::vector<KeptWrite> stop();
    std::vector<KeptWrite> keptWrites() const;
    // resume has run since the last stop.
    bool resumed() const;

    static constexpr std::size_t kMaxKeptLogs = 2000;
    // Far more extensions than anyone lists; a guard, not a figure.
    static constexpr std::size_t kMaxKeptSettings = 10000;

private:
    void run();
    // Tries the kept writes in order until one is busy; returns those done.
    // Called with the writer lock held.
    std::vector<KeptWrite> tryKept();
    // Adds the write to the kept ones; with lock_ held.
    void keepLocked(KeptWrite write);
    void startThreadLocked();
    // Hands keep what is kept when that changed and the writes have waited
    // long enough to be worth a file; with lock_ held, keep called without.
    void reportKept(std::unique_lock<std::mutex>& g);

    std::mutex& writerLock_;
    const Attempt attempt_;
    const Settled settled_;
    mutable std::mutex lock_;
    std::condition_variable wake_;     // guarded by lock_
    std::condition_variable drained_;  // guarded by lock_
    std::deque<KeptWrite> kept_;       // guarded by lock_
    std::size_t keptLogs_ = 0;         // Log writes in kept_; guarded by lock_
    std::size_t keptSettings_ = 0;     // Stat and Total writes in kept_; guarded by lock_
    std::size_t settling_ = 0;         // written, settled not run yet; guarded by lock_
    bool stopping_ = false;            // guarded by lock_
    Keep keep_;                        // guarded by lock_
    bool keptChanged_ = false;         // since keep_ was last told; guarded by lock_
    bool keepHoldsSome_ = false;       // keep_ was last told of writes; guarded by lock_
    std::chrono::steady_clock::time_point keptSince_;  // the oldest kept write's; guarded by lock_
    std::thread thread_;               // started and joined under lock_ ordering
};

}  // namespace brstore
