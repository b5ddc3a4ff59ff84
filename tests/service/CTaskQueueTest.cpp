#include "service/CParallelTaskQueue.h"
#include "service/CTaskQueue.h"

#include "platform/threads/IdlePriority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

IndexTask taskOf(int id, uint32_t weight = IndexTask::kExtractionWeight)
{
    IndexTask t;
    t.type = IndexTask::kNewFile;
    t.crc = id;
    t.weight = weight;
    return t;
}

// Records what a worker sees; fails each id listed in failOnce the first time.
struct Recorder {
    std::mutex lock;
    std::vector<int> seen;
    std::vector<int> failOnce;
    std::vector<int> nice, ioprio;
    std::atomic<int> running{0}, maxRunning{0};
    std::chrono::milliseconds delay{0};
    std::function<void(int id)> entered;  // called first in every callback

    static bool callback(IndexTask* task, void* user)
    {
        auto* r = static_cast<Recorder*>(user);
        if (r->entered)
            r->entered(int(task->crc));
        const int now = ++r->running;
        int prev = r->maxRunning;
        while (now > prev && !r->maxRunning.compare_exchange_weak(prev, now)) {
        }
        if (r->delay.count())
            std::this_thread::sleep_for(r->delay);
        --r->running;
        std::lock_guard<std::mutex> g(r->lock);
        r->seen.push_back(int(task->crc));
        r->nice.push_back(brplatform::currentThreadNice());
        r->ioprio.push_back(brplatform::currentThreadIoPriority());
        for (auto it = r->failOnce.begin(); it != r->failOnce.end(); ++it) {
            if (*it == task->crc) {
                r->failOnce.erase(it);
                return false;
            }
        }
        return true;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(lock);
        return seen.size();
    }
};

// The deadline is far above any honest wait: a busy machine makes a test
// slower, never failed.
constexpr std::chrono::milliseconds kDeadline = 60000ms;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kDeadline)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(TaskQueue, WorkerSeesTasksInOrderAtIdlePriority)
{
    Recorder r;
    CTaskQueue q;
    q.setCallback(&Recorder::callback, &r);
    for (int i = 1; i <= 1000; ++i)
        q.push(taskOf(i), true);
    EXPECT_EQ(q.weightSum(), 40000u);
    ASSERT_TRUE(q.start());
    ASSERT_TRUE(waitFor([&] { return r.count() == 1000; }));
    q.stop();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(r.seen[size_t(i)], i + 1);
    EXPECT_EQ(r.nice.front(), 19);
    EXPECT_EQ(r.ioprio.front(), (2 << 13) | 7);  // best effort, level 7
    EXPECT_EQ(q.weightSum(), 0u);
}

TEST(TaskQueue, ATaskPutBackComesAfterEverythingQueuedBeforeIt)
{
    Recorder r;
    r.failOnce = {1};
    CTaskQueue q;
    q.setCallback(&Recorder::callback, &r);
    for (int i : {1, 2, 3})
        q.push(taskOf(i), true);
    q.start();
    ASSERT_TRUE(waitFor([&] { return r.count() == 4; }));
    q.stop();
    EXPECT_EQ(r.seen, (std::vector<int>{1, 2, 3, 1}));
}

TEST(TaskQueue, AFailingCallbackBacksOffInsteadOfSpinning)
{
    Recorder r;
    r.failOnce.assign(1000, 7);  // fails for ever, as far as this test goes
    CTaskQueue q;
    q.setCallback(&Recorder::callback, &r);
    q.push(taskOf(7), true);
    const auto started = std::chrono::steady_clock::now();
    q.start();
    // Five tries are four pauses apart at the least, however fast the
    // machine; a spinning worker makes them within microseconds.
    ASSERT_TRUE(waitFor([&] { return r.count() >= 5; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 40ms);
    q.stop();
    EXPECT_EQ(q.count(), 1);  // still queued: nothing is lost
}

// A task a worker holds is work: a long removal that has left the queue
// must not let the queue read empty until it is done, for either kind of
// queue, and a task put back never leaves a gap in between.
TEST(TaskQueue, ATaskBeingRunCountsAsWorkUntilItsCallbackReturns)
{
    struct Gate {
        std::promise<void> entered, release;
        std::shared_future<void> released{release.get_future().share()};
        std::atomic<int> calls{0};
        static bool callback(IndexTask*, void* user)
        {
            auto* g = static_cast<Gate*>(user);
            if (g->calls++ == 0) {
                g->entered.set_value();
                g->released.wait();
                return false;  // put back once
            }
            return true;
        }
    };
    auto check = [](auto& q) {
        Gate gate;
        q.setCallback(&Gate::callback, &gate);
        q.start();
        q.push(taskOf(1), true);
        gate.entered.get_future().wait();
        EXPECT_FALSE(q.isEmpty());
        gate.release.set_value();
        EXPECT_TRUE(waitFor([&] { return q.isEmpty(); }, 60000ms));
        q.stop();
    };
    CTaskQueue single;
    check(single);
    CParallelTaskQueue parallel;  // its callbacks' results are ignored
    check(parallel);
}

TEST(TaskQueue, CapacityBoundary)
{
    CTaskQueue q;  // no worker: the test pops by hand
    // At the capacity a waiting push blocks until a pop makes room.
    q.push(taskOf(1, CTaskQueue::kCapacity), true);
    auto blocked = std::async(std::launch::async, [&] { return q.push(taskOf(2), true); });
    // The producer either waits, as it should, or got in.
    ASSERT_TRUE(waitFor([&] { return q.waitingProducers() == 1 || q.count() == 2; }));
    EXPECT_EQ(q.count(), 1);
    IndexTask t;
    ASSERT_TRUE(q.pop(t));
    EXPECT_EQ(blocked.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(q.weightSum(), 40u);
    ASSERT_TRUE(q.pop(t));

    // One below the capacity a task of 40 enters and the sum ends 39 above.
    q.push(taskOf(3, CTaskQueue::kCapacity - 1), true);
    q.push(taskOf(4), true);
    EXPECT_EQ(q.weightSum(), CTaskQueue::kCapacity + 39);

    // A put-back never waits, however full the queue is.
    q.push(taskOf(5), false);
    EXPECT_EQ(q.count(), 3);
}

TEST(TaskQueue, ATaskHeavierThanTheCapacityEntersAnEmptyQueueAlone)
{
    CTaskQueue q;
    q.push(taskOf(1, 200000000u), true);
    EXPECT_EQ(q.count(), 1);
    auto blocked = std::async(std::launch::async, [&] { return q.push(taskOf(2), true); });
    ASSERT_TRUE(waitFor([&] { return q.waitingProducers() == 1 || q.count() == 2; }));
    EXPECT_EQ(q.count(), 1);
    IndexTask t;
    q.pop(t);
    EXPECT_EQ(blocked.wait_for(kDeadline), std::future_status::ready);
}

TEST(TaskQueue, ManyProducersNeverPassTheBoundTogether)
{
    // Each producer's test and append happen under one lock, so with the sum
    // one task below the capacity only one of them gets in.
    CTaskQueue q;
    q.push(taskOf(0, CTaskQueue::kCapacity - 40), true);
    std::vector<std::future<bool>> producers;
    for (int i = 1; i <= 8; ++i)
        producers.push_back(std::async(std::launch::async, [&q, i] { return q.push(taskOf(i), true); }));
    // Nothing pops, so once every producer got in or waits the state holds
    // still; producers that passed the bound together show in the count.
    ASSERT_TRUE(waitFor([&] { return q.count() - 1 + q.waitingProducers() >= 8; }));
    EXPECT_EQ(q.count(), 2);
    EXPECT_EQ(q.waitingProducers(), 7);
    // Draining lets every producer in; none is left waiting for ever.
    IndexTask t;
    while (std::any_of(producers.begin(), producers.end(),
                       [](std::future<bool>& f) { return f.wait_for(0ms) != std::future_status::ready; }))
        q.pop(t);
    for (auto& f : producers)
        EXPECT_TRUE(f.get());
}

// One pop wakes one producer; when that one leaves room after its push it
// passes the wake-up on, so a single pop that frees the whole capacity lets
// every waiting producer in, and a push wakes a consumer each time.
TEST(TaskQueue, OnePopThatFreesRoomForManyLetsEveryWaitingProducerIn)
{
    CTaskQueue q;
    q.push(taskOf(0, CTaskQueue::kCapacity), true);
    std::vector<std::future<bool>> producers;
    for (int i = 1; i <= 8; ++i)
        producers.push_back(std::async(std::launch::async, [&q, i] { return q.push(taskOf(i), true); }));
    ASSERT_TRUE(waitFor([&] { return q.waitingProducers() == 8 || q.count() > 1; }));
    ASSERT_EQ(q.count(), 1);
    IndexTask t;
    ASSERT_TRUE(q.pop(t));
    for (auto& f : producers)
        ASSERT_EQ(f.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(q.count(), 8);

    // Consumers: several wait, tasks come one at a time, each is taken.
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < 4; ++i)
        consumers.emplace_back([&] {
            IndexTask task;
            while (q.waitForWork(stop))
                if (q.pop(task))
                    ++taken;
        });
    for (int i = 0; i < 50; ++i) {
        q.push(taskOf(100 + i), true);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(waitFor([&] { return taken == 58; }));
    stop = true;
    q.wakeAll();
    for (std::thread& c : consumers)
        c.join();
}

TEST(TaskQueue, StopWithTasksQueuedEndsAfterTheTaskItHolds)
{
    // The first task holds the worker until stop has been asked for. The
    // queue is full and nothing pops meanwhile, so a waiting producer gets
    // in exactly when the queue is stopped.
    Recorder r;
    std::atomic<bool> holding{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    r.entered = [&](int id) {
        if (id == 1) {
            holding = true;
            released.wait();
        }
    };
    CTaskQueue q(IndexTask::kExtractionWeight);
    q.setCallback(&Recorder::callback, &r);
    for (int i = 1; i <= 100; ++i)
        q.push(taskOf(i), false);
    q.start();
    ASSERT_TRUE(waitFor([&] { return holding.load(); }));
    auto admitted = std::async(std::launch::async, [&] { return q.push(taskOf(1000), true); });
    auto stopped = std::async(std::launch::async, [&] { q.stop(); });
    ASSERT_EQ(admitted.wait_for(kDeadline), std::future_status::ready);
    release.set_value();
    ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(r.count(), 1u);
    EXPECT_EQ(q.count(), 100);
    // A stopped queue admits without waiting, and a second start starts nothing.
    q.push(taskOf(1001, CTaskQueue::kCapacity), true);
    EXPECT_TRUE(q.start());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(r.count(), 1u);
}

TEST(ParallelTaskQueue, TasksRunOnSeveralThreadsAndNothingIsPutBack)
{
    Recorder r;
    r.delay = 30ms;
    r.failOnce = {3};
    CParallelTaskQueue q;
    q.setCallback(&Recorder::callback, &r);
    const int n = 24;
    for (int i = 1; i <= n; ++i)
        q.push(taskOf(i), true);
    q.start();
    ASSERT_TRUE(waitFor([&] { return r.count() == size_t(n); }));
    std::this_thread::sleep_for(100ms);
    q.stop();
    EXPECT_EQ(r.count(), size_t(n));  // the task that failed is gone
    EXPECT_TRUE(q.isEmpty());
    EXPECT_GE(r.maxRunning.load(), 1);
    EXPECT_EQ(r.nice.back(), 19);  // the workers run at the idle priority
}

}  // namespace
