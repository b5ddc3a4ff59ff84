/*
 * Tries each write on the caller's thread and leaves those that meet a busy database to one retry
 * thread, started on first need. Where both locks are held, writerLock_ is taken before lock_: the
 * first spans a whole try, the second guards the deque, counters and flags. The retry thread works
 * from the front, runs settled for what was done, then tells keep what remains. stop ends that
 * thread and hands back the rest, after which the queue can be used again.
 */
#include "store/ConfigWriteQueue.h"

#include <QtDebug>

#include <algorithm>

namespace brstore {

namespace {

// Between tries of a busy database: short at first, for another program's
// own brief write, then at most once a second.
constexpr std::chrono::milliseconds kFirstRetry{25};
constexpr std::chrono::milliseconds kLastRetry{1000};
// A write kept longer than this is worth its place in a file: another
// program's brief write is over well before.
constexpr std::chrono::milliseconds kKeepAfter{1000};

// LogsDropped is neither a setting nor a Log, so it counts towards neither limit.
bool isSetting(KeptWrite::Kind kind) { return kind == KeptWrite::Kind::Stat || kind == KeptWrite::Kind::Total; }

}  // namespace

ConfigWriteQueue::ConfigWriteQueue(std::mutex& writerLock, Attempt attempt, Settled settled)
    : writerLock_(writerLock), attempt_(std::move(attempt)), settled_(std::move(settled))
{
}

// What stop returns is discarded here: an owner that wants the unfinished writes calls stop first.
ConfigWriteQueue::~ConfigWriteQueue() { stop(); }

void ConfigWriteQueue::startThreadLocked()
{
    // While stop joins the old thread no new one starts; a write kept meanwhile is returned by
    // stop.
    if (!thread_.joinable() && !stopping_)
        thread_ = std::thread([this] { run(); });
    wake_.notify_all();
}

void ConfigWriteQueue::keepLocked(KeptWrite write)
{
    if (kept_.empty())
        keptSince_ = std::chrono::steady_clock::now();
    keptChanged_ = true;
    if (isSetting(write.kind)) {
        // Only the last value of an extension's column is of any use, and
        // the columns are independent: the kept write takes the new value.
        for (KeptWrite& k : kept_) {
            if (k.kind == write.kind && k.text == write.text) {
                k.value = write.value;
                return;
            }
        }
        // Checked after the search, so a full queue still takes new values for the columns it
        // already holds.
        if (keptSettings_ >= kMaxKeptSettings) {
            qWarning("Settings store: a change of %s dropped, too many are waiting for config.db",
                     write.text.constData());
            return;
        }
        ++keptSettings_;
    } else if (write.kind == KeptWrite::Kind::Log) {
        if (keptLogs_ >= kMaxKeptLogs) {
            // With 2000 rows kept, three more logs in a row leave one entry of value 3. If a new
            // Stat is then kept, the next log starts another entry of value 1, so each marks its
            // own gap.
            if (!kept_.empty() && kept_.back().kind == KeptWrite::Kind::LogsDropped)
                ++kept_.back().value;
            else
                kept_.push_back({KeptWrite::Kind::LogsDropped, QByteArray(), 1});
            return;
        }
        ++keptLogs_;
    }
    kept_.push_back(std::move(write));
}

void ConfigWriteQueue::submit(KeptWrite write)
{
    std::vector<KeptWrite> done;
    {
        std::lock_guard<std::mutex> writer(writerLock_);
        {
            std::lock_guard<std::mutex> g(lock_);
            // Trying now would let this write overtake earlier ones.
            if (!kept_.empty() || stopping_) {
                keepLocked(std::move(write));
                startThreadLocked();
                return;
            }
        }
        // lock_ is free during the try, yet the order holds: writerLock_ keeps other submits and
        // the retry thread out.
        const WriteOutcome outcome = attempt_(write);
        if (outcome == WriteOutcome::Busy) {
            std::lock_guard<std::mutex> g(lock_);
            keepLocked(std::move(write));
            startThreadLocked();
            return;
        }
        if (outcome == WriteOutcome::Done)
            done.push_back(std::move(write));
    }
    if (!done.empty() && settled_)
        settled_(done);
}

void ConfigWriteQueue::resume(std::vector<KeptWrite> earlier, Keep keep)
{
    std::lock_guard<std::mutex> writer(writerLock_);
    std::lock_guard<std::mutex> g(lock_);
    keep_ = std::move(keep);
    // What keep was given last time is what the file holds now.
    keepHoldsSome_ = !earlier.empty();
    if (earlier.empty())
        return;
    if (kept_.empty())
        keptSince_ = std::chrono::steady_clock::now();
    else
        keptChanged_ = true;
    // Backwards, because each goes to the front: A, B before a kept C pushes B, then A, giving A,
    // B, C. The limits are not applied here, but the counts rise.
    for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
        if (isSetting(it->kind))
            ++keptSettings_;
        else if (it->kind == KeptWrite::Kind::Log)
            ++keptLogs_;
        kept_.push_front(std::move(*it));
    }
    startThreadLocked();
}

std::vector<KeptWrite> ConfigWriteQueue::tryKept()
{
    std::vector<KeptWrite> done;
    for (;;) {
        KeptWrite next;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (kept_.empty() || stopping_)
                break;
            // It is still the front after the try, since submit and resume need the writer lock
            // that the caller holds.
            next = kept_.front();  // only this thread removes from the front
        }
        const WriteOutcome outcome = attempt_(next);
        if (outcome == WriteOutcome::Busy)
            break;
        std::lock_guard<std::mutex> g(lock_);
        if (isSetting(next.kind))
            --keptSettings_;
        else if (next.kind == KeptWrite::Kind::Log)
            --keptLogs_;
        kept_.pop_front();
        keptChanged_ = true;
        // Keeps flush waiting although kept_ may already be empty.
        ++settling_;  // until settled has run
        if (outcome == WriteOutcome::Done)
            done.push_back(std::move(next));
    }
    return done;
}

void ConfigWriteQueue::reportKept(std::unique_lock<std::mutex>& g)
{
    if (!keep_ || !keptChanged_)
        return;
    // Returning early with writes still kept leaves keptChanged_ set, so a later pass reports
    // them. A write kept at 0 ms and done at 300 ms need never reach keep.
    if (kept_.empty() ? !keepHoldsSome_ : std::chrono::steady_clock::now() - keptSince_ < kKeepAfter) {
        if (kept_.empty())
            keptChanged_ = false;
        return;
    }
    const std::vector<KeptWrite> snapshot(kept_.begin(), kept_.end());
    // Cleared before unlocking, so a write kept while keep runs is reported by a later pass.
    keptChanged_ = false;
    keepHoldsSome_ = !snapshot.empty();
    const Keep keep = keep_;
    g.unlock();
    keep(snapshot);
    g.lock();
}

void ConfigWriteQueue::run()
{
    std::chrono::milliseconds retry = kFirstRetry;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(lock_);
            wake_.wait(g, [this] { return stopping_ || !kept_.empty(); });
            if (stopping_)
                return;
        }
        std::vector<KeptWrite> done;
        {
            std::lock_guard<std::mutex> writer(writerLock_);
            done = tryKept();
        }
        if (!done.empty() && settled_)
            settled_(done);
        std::unique_lock<std::mutex> g(lock_);
        reportKept(g);
        settling_ = 0;
        if (kept_.empty()) {
            drained_.notify_all();
            retry = kFirstRetry;
            continue;
        }
        if (!done.empty())
            retry = kFirstRetry;
        // Only stop cuts this wait short, not a new write. Without progress the waits are 25, 50,
        // 100, 200, 400, 800, then 1000 ms.
        wake_.wait_for(g, retry, [this] { return stopping_; });
        retry = std::min(retry * 2, kLastRetry);
    }
}

bool ConfigWriteQueue::flush(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> g(lock_);
    return drained_.wait_for(g, timeout, [this] { return kept_.empty() && settling_ == 0; });
}

// Call without the writer lock: the thread may need it to finish its pass, and the join would
// never return.
std::vector<KeptWrite> ConfigWriteQueue::stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
        wake_.notify_all();
        // Moved out so that the join runs without lock_, which the thread needs to see stopping_.
        thread.swap(thread_);
    }
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> g(lock_);
    std::vector<KeptWrite> left(std::make_move_iterator(kept_.begin()), std::make_move_iterator(kept_.end()));
    kept_.clear();
    keptLogs_ = keptSettings_ = settling_ = 0;
    stopping_ = false;
    keep_ = nullptr;
    keptChanged_ = keepHoldsSome_ = false;
    // A waiting flush now returns true, though these writes were handed back, not written.
    drained_.notify_all();
    return left;
}

std::vector<KeptWrite> ConfigWriteQueue::keptWrites() const
{
    std::lock_guard<std::mutex> g(lock_);
    return std::vector<KeptWrite>(kept_.begin(), kept_.end());
}

bool ConfigWriteQueue::resumed() const
{
    std::lock_guard<std::mutex> g(lock_);
    return bool(keep_);
}

}  // namespace brstore
