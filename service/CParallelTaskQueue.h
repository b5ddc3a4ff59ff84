// A task queue whose worker hands tasks to a team of OpenMP threads: in each
// wave every team thread takes at most one task and runs the callback on it;
// the next wave starts when the whole team has finished. The callback's
// result is ignored, so nothing is ever put back.
//
// The container, its lock and its weight bound are those of an inner
// CTaskQueue whose own worker is never started. Threads as CTaskQueue.
#pragma once

#include "service/CTaskQueue.h"

#include <atomic>
#include <thread>

class CParallelTaskQueue {
public:
    CParallelTaskQueue() = default;
    ~CParallelTaskQueue();
    CParallelTaskQueue(const CParallelTaskQueue&) = delete;
    CParallelTaskQueue& operator=(const CParallelTaskQueue&) = delete;

    // REQUIRES: called before start.
    void setCallback(TaskCallback callback, void* userData);
    // As CTaskQueue::start.
    bool start();
    // Tells the worker to end and waits for it; the running wave finishes.
    void stop();

    bool push(const IndexTask& task, bool wait) { return queue_.push(task, wait); }
    bool pop(IndexTask& task) { return queue_.pop(task); }
    bool isEmpty() const { return queue_.isEmpty(); }
    int count() const { return queue_.count(); }
    uint32_t weightSum() const { return queue_.weightSum(); }

private:
    void run();

    CTaskQueue queue_;
    TaskCallback callback_ = nullptr;
    void* userData_ = nullptr;
    std::thread worker_;
    bool started_ = false;
    std::atomic<bool> stop_{false};
};
