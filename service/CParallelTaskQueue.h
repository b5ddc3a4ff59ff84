// A task queue served by a pool of worker threads, each of which takes the
// front task whenever it is free and runs the callback on it. The
// callback's result is ignored, so nothing is ever put back.
//
// The pool has as many threads as OpenMP is configured to use for the
// process (the thread count the service sets at start), but they are plain
// threads that sleep on the queue's condition while there is nothing to do:
// an OpenMP team would spin in its barrier between tasks and burn a core
// per thread for nothing.
//
// The container, its lock and its weight bound are those of an inner
// CTaskQueue whose own worker is never started. Threads as CTaskQueue.
#pragma once

#include "service/CTaskQueue.h"

#include <atomic>
#include <thread>
#include <vector>

class CParallelTaskQueue {
public:
    explicit CParallelTaskQueue(uint32_t capacity = CTaskQueue::kCapacity) : queue_(capacity) {}
    ~CParallelTaskQueue();
    CParallelTaskQueue(const CParallelTaskQueue&) = delete;
    CParallelTaskQueue& operator=(const CParallelTaskQueue&) = delete;

    // REQUIRES: called before start.
    void setCallback(TaskCallback callback, void* userData);
    // As CTaskQueue::start.
    bool start();
    // Tells the workers to end and waits for them; each finishes the task it
    // holds.
    void stop();

    bool push(const IndexTask& task, bool wait) { return queue_.push(task, wait); }
    bool pop(IndexTask& task) { return queue_.pop(task); }
    // Nothing queued and no worker holding a task.
    bool isEmpty() const { return queue_.isEmpty(); }
    int count() const { return queue_.count(); }
    uint32_t weightSum() const { return queue_.weightSum(); }
    // The number of worker threads start runs.
    static int workerCount();

private:
    void run();

    CTaskQueue queue_;
    TaskCallback callback_ = nullptr;
    void* userData_ = nullptr;
    std::vector<std::thread> workers_;
    bool started_ = false;
    std::atomic<bool> stop_{false};
};
