#include "service/CTaskQueue.h"

#include "platform/threads/IdlePriority.h"

#include <QDebug>
#include <chrono>

namespace {

// Pause after a callback asked for its task to be tried again: long enough
// that a worker facing a database held by a commit does not spin, short
// enough that writing resumes soon after the commit.
constexpr std::chrono::milliseconds kRetryPause(10);

}  // namespace

CTaskQueue::CTaskQueue(uint32_t capacity) : capacity_(capacity) {}

CTaskQueue::~CTaskQueue()
{
    stop();
    std::lock_guard<std::mutex> g(lock_);
    tasks_.clear();
    weightSum_ = 0;
}

void CTaskQueue::setCallback(TaskCallback callback, void* userData)
{
    callback_ = callback;
    userData_ = userData;
}

bool CTaskQueue::start()
{
    if (!started_) {
        stop_ = false;
        stopped_ = false;
        started_ = true;
        worker_ = std::thread(&CTaskQueue::run, this);
    }
    return started_;
}

void CTaskQueue::stop()
{
    stop_ = true;
    stopped_ = true;
    wakeAll();
    if (worker_.joinable())
        worker_.join();
}

void CTaskQueue::wakeAll()
{
    // Taking the lock orders the flag change before any waiter's next look
    // at its predicate, so the notification cannot fall between the two.
    { std::lock_guard<std::mutex> g(lock_); }
    work_.notify_all();
    space_.notify_all();
    paused_.notify_all();
}

bool CTaskQueue::push(const IndexTask& task, bool wait)
{
    bool wakeConsumer = false;
    bool wakeProducer = false;
    {
        std::unique_lock<std::mutex> g(lock_);
        if (wait) {
            ++waitingProducers_;
            space_.wait(g, [this] { return weightSum_ < capacity_ || stopped_; });
            --waitingProducers_;
        }
        tasks_.push_back(task);
        weightSum_ += task.weight;
        wakeConsumer = waitingConsumers_ > 0;
        // The pop that woke this producer woke no other: pass the room on
        // while some is left.
        wakeProducer = waitingProducers_ > 0 && weightSum_ < capacity_;
    }
    // One task, one consumer: waking them all would send every other one
    // back to sleep at once.
    if (wakeConsumer)
        work_.notify_one();
    if (wakeProducer)
        space_.notify_one();
    return true;
}

bool CTaskQueue::take(IndexTask& task) { return popFront(task, true); }

void CTaskQueue::done()
{
    std::lock_guard<std::mutex> g(lock_);
    --running_;
}

bool CTaskQueue::pop(IndexTask& task) { return popFront(task, false); }

bool CTaskQueue::popFront(IndexTask& task, bool held)
{
    bool taken = false;
    bool wakeProducer = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!tasks_.empty()) {
            task = std::move(tasks_.front());
            tasks_.pop_front();
            weightSum_ -= task.weight;
            taken = true;
            running_ += held ? 1 : 0;
        }
        // One producer, and only when it can go on; it wakes the next one
        // itself if room is left after its push.
        wakeProducer = waitingProducers_ > 0 && weightSum_ < capacity_;
    }
    if (wakeProducer)
        space_.notify_one();
    return taken;
}

bool CTaskQueue::isEmpty() const
{
    std::lock_guard<std::mutex> g(lock_);
    return tasks_.empty() && running_ == 0;
}

bool CTaskQueue::isEmptyButCaller() const
{
    std::lock_guard<std::mutex> g(lock_);
    return tasks_.empty() && running_ <= 1;
}

int CTaskQueue::count() const
{
    std::lock_guard<std::mutex> g(lock_);
    return int(tasks_.size());
}

uint32_t CTaskQueue::weightSum() const
{
    std::lock_guard<std::mutex> g(lock_);
    return weightSum_;
}

int CTaskQueue::waitingProducers() const
{
    std::lock_guard<std::mutex> g(lock_);
    return waitingProducers_;
}

bool CTaskQueue::waitForWork(const std::atomic<bool>& stop)
{
    std::unique_lock<std::mutex> g(lock_);
    ++waitingConsumers_;
    work_.wait(g, [&] { return !tasks_.empty() || stop; });
    --waitingConsumers_;
    return !tasks_.empty();
}

void CTaskQueue::run()
{
    brplatform::setCurrentThreadIdlePriority();
    while (!stop_ && callback_) {
        if (!waitForWork(stop_))
            continue;
        IndexTask task;
        if (!take(task))
            continue;
        bool finished = true;
        try {
            finished = callback_(&task, userData_);
        } catch (const std::exception& e) {
            // A task that throws would end the process from this thread; it
            // is dropped instead.
            qDebug() << "Task dropped:" << e.what();
        }
        // Back in the queue before it stops counting as held, so that the
        // queue never reads empty in between.
        if (!finished)
            push(task, false);
        done();
        if (!finished) {
            std::unique_lock<std::mutex> g(lock_);
            paused_.wait_for(g, kRetryPause, [this] { return bool(stop_); });
        }
    }
}
