// A bounded first-in-first-out queue of IndexTask records with one worker
// thread of its own, at the idle priority, that takes tasks from the front
// and hands each to a callback.
//
// The bound is the summed weight of the queued tasks, not their number: a
// producer that pushes with wait blocks while the sum is at or above the
// capacity. The test is made before the task is added, so the sum may pass
// the capacity by the weight of the last task admitted, and a single task
// heavier than the capacity enters a queue whose sum is below it. The test
// and the append happen under one lock, so several producers cannot pass the
// test together.
//
// Each push wakes one waiting consumer, and each pop one waiting producer
// when the sum has fallen below the capacity; a producer that leaves room
// after its own push wakes the next. Only stop wakes every thread.
//
// A callback that returns false gets its task back at the end of the queue
// (after every task queued before), and the worker pauses briefly before the
// next task so that a callback that keeps failing (a database busy with a
// commit) does not spin.
//
// A task a worker holds counts as work until its callback has returned: a
// removal of a large folder runs for long after it left the queue, and the
// queue must not read empty meanwhile.
//
// Threads: push, pop, isEmpty, count, weightSum and waitingProducers may be
// called from any thread; setCallback, start and stop from the owner's thread
// only. stop joins the worker; tasks still queued stay in the queue until it
// is destroyed.
#pragma once

#include "service/IndexTask.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

class CTaskQueue {
public:
    // Stored in no file; the default bound on the memory queued tasks may
    // take: about 2.6 million extraction tasks or 100 million UTF-16 units
    // of text. An owner that knows its tasks better passes its own.
    static constexpr uint32_t kCapacity = 104857600;

    explicit CTaskQueue(uint32_t capacity = kCapacity);
    ~CTaskQueue();
    CTaskQueue(const CTaskQueue&) = delete;
    CTaskQueue& operator=(const CTaskQueue&) = delete;

    // REQUIRES: called before start.
    void setCallback(TaskCallback callback, void* userData);
    // Starts the worker the first time; a queue is started once, so a start
    // after a stop starts nothing. Returns whether a worker was ever started.
    bool start();
    // Tells the worker to end and waits for it; it may finish the task it
    // holds first. Queued tasks stay queued.
    void stop();

    // Appends a copy of task. With wait, blocks while the weight sum is at or
    // above the capacity (a worker putting a task back passes false and never
    // blocks). A queue that has been stopped admits without waiting, since
    // nothing will take from it any more. Returns true.
    bool push(const IndexTask& task, bool wait);
    // Moves the front task into task; false when the queue is empty.
    bool pop(IndexTask& task);
    // As pop, for a worker: the task counts as work until done() is called.
    bool take(IndexTask& task);
    void done();

    // Nothing queued and no task held by a worker.
    bool isEmpty() const;
    // Nothing queued, and no worker's task but the caller's own (for a
    // callback that asks whether its task is the last).
    bool isEmptyButCaller() const;
    int count() const;
    uint32_t weightSum() const;
    uint32_t capacity() const { return capacity_; }
    // Threads blocked in a waiting push at this moment.
    int waitingProducers() const;

    // Blocks until a task is queued or stop is set; true when a task is
    // queued. For the workers of this queue and of CParallelTaskQueue.
    bool waitForWork(const std::atomic<bool>& stop);
    // Wakes every thread in waitForWork or in a waiting push, so that they
    // look at their stop flags again.
    void wakeAll();

private:
    void run();
    // pop, and with held the task counts as work until done().
    bool popFront(IndexTask& task, bool held);

    const uint32_t capacity_;
    mutable std::mutex lock_;
    std::condition_variable work_;    // a task arrived, or stop
    std::condition_variable space_;   // a task left room, or stop
    std::condition_variable paused_;  // stop, for a worker pausing after a retry
    std::deque<IndexTask> tasks_;     // guarded by lock_
    uint32_t weightSum_ = 0;          // guarded by lock_
    int waitingConsumers_ = 0;        // guarded by lock_: threads in waitForWork
    int waitingProducers_ = 0;        // guarded by lock_: threads in a waiting push
    int running_ = 0;                 // guarded by lock_: tasks taken and not done
    std::atomic<bool> stopped_{false};  // admit without waiting once set

    TaskCallback callback_ = nullptr;
    void* userData_ = nullptr;
    std::thread worker_;
    bool started_ = false;
    std::atomic<bool> stop_{false};
};
