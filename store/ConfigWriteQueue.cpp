#include "store/ConfigWriteQueue.h"

#include <QtDebug>

#include <algorithm>

namespace brstore {

namespace {

// Between tries of a busy database: short at first, for another program's
// own brief write, then at most once a second.
constexpr std::chrono::milliseconds kFirstRetry{25};
constexpr std::chrono::milliseconds kLastRetry{1000};

}  // namespace

ConfigWriteQueue::ConfigWriteQueue(std::mutex& writerLock) : writerLock_(writerLock) {}

ConfigWriteQueue::~ConfigWriteQueue() { stop(); }

void ConfigWriteQueue::submit(Write write)
{
    std::function<void()> after;
    {
        std::lock_guard<std::mutex> writer(writerLock_);
        {
            std::lock_guard<std::mutex> g(lock_);
            if (!kept_.empty() || stopping_) {
                if (kept_.size() >= kMaxKept)
                    return;
                kept_.push_back(std::move(write));
                if (!thread_.joinable() && !stopping_)
                    thread_ = std::thread([this] { run(); });
                wake_.notify_all();
                return;
            }
        }
        const WriteOutcome outcome = write.attempt();
        if (outcome == WriteOutcome::Busy) {
            std::lock_guard<std::mutex> g(lock_);
            kept_.push_back(std::move(write));
            if (!thread_.joinable())
                thread_ = std::thread([this] { run(); });
            wake_.notify_all();
            return;
        }
        if (outcome == WriteOutcome::Done)
            after = std::move(write.after);
    }
    if (after)
        after();
}

std::vector<std::function<void()>> ConfigWriteQueue::tryKept()
{
    std::vector<std::function<void()>> afters;
    for (;;) {
        Write* next = nullptr;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (kept_.empty() || stopping_)
                break;
            next = &kept_.front();  // only this thread removes from the front
        }
        const WriteOutcome outcome = next->attempt();
        if (outcome == WriteOutcome::Busy)
            break;
        std::lock_guard<std::mutex> g(lock_);
        if (outcome == WriteOutcome::Done && kept_.front().after)
            afters.push_back(std::move(kept_.front().after));
        kept_.pop_front();
        ++settling_;  // until its follow-up has run
    }
    return afters;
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
        std::vector<std::function<void()>> afters;
        {
            std::lock_guard<std::mutex> writer(writerLock_);
            afters = tryKept();
        }
        for (auto& after : afters)
            after();
        std::unique_lock<std::mutex> g(lock_);
        settling_ = 0;
        if (kept_.empty())
            drained_.notify_all();
        if (kept_.empty()) {
            retry = kFirstRetry;
            continue;
        }
        if (!afters.empty())
            retry = kFirstRetry;
        wake_.wait_for(g, retry, [this] { return stopping_; });
        retry = std::min(retry * 2, kLastRetry);
    }
}

bool ConfigWriteQueue::flush(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> g(lock_);
    return drained_.wait_for(g, timeout, [this] { return kept_.empty() && settling_ == 0; });
}

std::size_t ConfigWriteQueue::stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
        wake_.notify_all();
        thread.swap(thread_);
    }
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> g(lock_);
    const std::size_t dropped = kept_.size();
    kept_.clear();
    settling_ = 0;
    stopping_ = false;
    drained_.notify_all();
    if (dropped)
        qDebug("Settings store: %zu writes dropped, their database stayed busy", dropped);
    return dropped;
}

std::size_t ConfigWriteQueue::kept() const
{
    std::lock_guard<std::mutex> g(lock_);
    return kept_.size();
}

}  // namespace brstore
