// The writes of the settings-and-log store that must never wait on another
// process's lock: a database that another process holds (a reader's lock on
// config.db or log.db is enough to refuse a writer) would otherwise keep the
// writing thread, and every thread that waits for it, for as long as that
// process likes. Each write is tried once at once; one that finds its
// database busy is kept, in order, for the queue's own thread, which tries
// it again until it is written. Nobody waits on a database lock while
// holding the store's writer lock.
#pragma once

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

class ConfigWriteQueue {
public:
    struct Write {
        // One try that never waits on a lock: Busy keeps the write for later;
        // Done and Failed end it (a failure is dropped, as the store's
        // writes drop database errors).
        std::function<WriteOutcome()> attempt;
        // Run once the write is done, without the writer lock.
        std::function<void()> after;
    };

    // writerLock orders the store's writes; it is held around each try only.
    explicit ConfigWriteQueue(std::mutex& writerLock);
    ~ConfigWriteQueue();
    ConfigWriteQueue(const ConfigWriteQueue&) = delete;
    ConfigWriteQueue& operator=(const ConfigWriteQueue&) = delete;

    // Tries the write now when no earlier write is kept; else, or when its
    // database is busy, keeps it behind the others (up to kMaxKept; a write
    // past that is dropped).
    void submit(Write write);
    // Waits up to timeout until no write is kept; true when none is.
    bool flush(std::chrono::milliseconds timeout);
    // Ends the queue's thread; the writes still kept are dropped. Returns
    // how many. A later submit starts over.
    std::size_t stop();
    std::size_t kept() const;

    static constexpr std::size_t kMaxKept = 10000;

private:
    void run();
    // Tries the kept writes in order until one is busy; returns the
    // follow-ups of those done. Called with the writer lock held.
    std::vector<std::function<void()>> tryKept();

    std::mutex& writerLock_;
    mutable std::mutex lock_;
    std::condition_variable wake_;     // guarded by lock_
    std::condition_variable drained_;  // guarded by lock_
    std::deque<Write> kept_;           // guarded by lock_
    std::size_t settling_ = 0;         // written, follow-up not run yet; guarded by lock_
    bool stopping_ = false;            // guarded by lock_
    std::thread thread_;               // started and joined under lock_ ordering
};

}  // namespace brstore
