// The queue of the settings store's writes over a database the test makes
// busy and free at will: what is kept, in which order it is written, and
// what outlives a stop.
#include "store/ConfigWriteQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using brstore::ConfigWriteQueue;
using brstore::KeptWrite;
using brstore::WriteOutcome;
using Kind = KeptWrite::Kind;

KeptWrite log(const std::string& text) { return {Kind::Log, QByteArray::fromStdString(text), 0}; }
KeptWrite stat(const char* ext, int v) { return {Kind::Stat, ext, v}; }
KeptWrite total(const char* ext, int v) { return {Kind::Total, ext, v}; }
KeptWrite dropped(int n) { return {Kind::LogsDropped, QByteArray(), n}; }

std::string describe(const std::vector<KeptWrite>& writes)
{
    std::string out;
    for (const KeptWrite& w : writes)
        out += std::to_string(int(w.kind)) + ":" + w.text.toStdString() + ":" + std::to_string(w.value) + "\n";
    return out;
}

bool waitUntil(const std::function<bool()>& done)
{
    // Far above any honest wait on a loaded machine.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A database that refuses every write while busy, and the writes it took.
class QueueTest : public ::testing::Test {
protected:
    std::vector<KeptWrite> written()
    {
        std::lock_guard<std::mutex> g(lock_);
        return written_;
    }
    std::vector<KeptWrite> settled()
    {
        std::lock_guard<std::mutex> g(lock_);
        return settled_;
    }

    std::atomic<bool> busy{false};
    std::mutex writerLock;
    std::mutex lock_;
    std::vector<KeptWrite> written_, settled_;
    ConfigWriteQueue queue{writerLock,
                           [this](const KeptWrite& w) {
                               if (busy.load())
                                   return WriteOutcome::Busy;
                               std::lock_guard<std::mutex> g(lock_);
                               written_.push_back(w);
                               return WriteOutcome::Done;
                           },
                           [this](const std::vector<KeptWrite>& done) {
                               std::lock_guard<std::mutex> g(lock_);
                               settled_.insert(settled_.end(), done.begin(), done.end());
                           }};
};

// What a busy database refused reaches it once free, as it was given: a
// state or total as its last value, log rows in their order, the rows past
// the bound as one row with their number where they would have been, and
// the writes after those behind them.
TEST_F(QueueTest, WritesHeldBackByABusyDatabaseArriveInOrderWithinTheBound)
{
    struct Case {
        const char* name;
        std::function<void(ConfigWriteQueue&)> submit;
        std::vector<KeptWrite> expected;
    };
    std::vector<KeptWrite> bound;
    for (size_t i = 0; i < ConfigWriteQueue::kMaxKeptLogs; ++i)
        bound.push_back(log("row " + std::to_string(i)));
    std::vector<KeptWrite> past = bound;
    past.push_back(dropped(3));
    past.push_back(stat(".txt", 3));
    const Case cases[] = {
        {"only the last value of each column",
         [](ConfigWriteQueue& q) {
             q.submit(total(".txt", 1));
             q.submit(stat(".txt", 3));
             q.submit(log("a"));
             q.submit(total(".txt", 5));
             q.submit(total(".pdf", 2));
             q.submit(log("b"));
         },
         {total(".txt", 5), stat(".txt", 3), log("a"), total(".pdf", 2), log("b")}},
        {"rows past the bound counted in their place",
         [](ConfigWriteQueue& q) {
             for (size_t i = 0; i < ConfigWriteQueue::kMaxKeptLogs + 3; ++i)
                 q.submit(log("row " + std::to_string(i)));
             q.submit(stat(".txt", 3));
         },
         past},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> g(lock_);
            written_.clear();
            settled_.clear();
        }
        busy = true;
        c.submit(queue);
        EXPECT_TRUE(written().empty());
        EXPECT_FALSE(queue.flush(std::chrono::milliseconds(50)));
        busy = false;
        ASSERT_TRUE(queue.flush(std::chrono::minutes(2)));
        EXPECT_EQ(describe(written()), describe(c.expected));
        EXPECT_EQ(describe(settled()), describe(c.expected));
        EXPECT_TRUE(queue.keptWrites().empty());
    }
}

// A write that meets a free database and nothing kept before it is written
// at once, on the caller's thread; one behind a kept write waits its turn.
TEST_F(QueueTest, AWriteNeverOvertakesAKeptOne)
{
    queue.submit(log("first"));
    EXPECT_EQ(describe(written()), describe({log("first")}));
    busy = true;
    queue.submit(log("second"));
    busy = false;
    queue.submit(log("third"));
    ASSERT_TRUE(queue.flush(std::chrono::minutes(2)));
    EXPECT_EQ(describe(written()), describe({log("first"), log("second"), log("third")}));
}

// A stop hands back what is still kept, in order; the next run puts it in
// front of what it kept meanwhile, counts it within the bound, and tells
// its keeper what it holds until all is written.
TEST_F(QueueTest, WhatAStopLeftComesFirstAtTheNextRunAndIsKeptUntilWritten)
{
    busy = true;
    queue.submit(log("old 1"));
    queue.submit(total(".txt", 7));
    const std::vector<KeptWrite> left = queue.stop();
    EXPECT_EQ(describe(left), describe({log("old 1"), total(".txt", 7)}));
    EXPECT_FALSE(queue.resumed());

    queue.submit(log("new"));
    std::mutex keptLock;
    std::vector<std::vector<KeptWrite>> told;
    queue.resume(left, [&](const std::vector<KeptWrite>& kept) {
        std::lock_guard<std::mutex> g(keptLock);
        told.push_back(kept);
    });
    EXPECT_TRUE(queue.resumed());
    EXPECT_EQ(describe(queue.keptWrites()), describe({log("old 1"), total(".txt", 7), log("new")}));
    // Told once the writes have waited a while: the newer one joined them.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> g(keptLock);
        return !told.empty();
    }));
    {
        std::lock_guard<std::mutex> g(keptLock);
        EXPECT_EQ(describe(told.back()), describe({log("old 1"), total(".txt", 7), log("new")}));
    }
    busy = false;
    ASSERT_TRUE(queue.flush(std::chrono::minutes(2)));
    EXPECT_EQ(describe(written()), describe({log("old 1"), total(".txt", 7), log("new")}));
    {
        std::lock_guard<std::mutex> g(keptLock);
        EXPECT_TRUE(told.back().empty()) << "the keeper still holds what was written";
    }
    EXPECT_TRUE(queue.stop().empty());
}

// The earlier run's rows count toward the bound: together the two runs
// keep no more rows than one.
TEST_F(QueueTest, RowsLeftByTheLastRunCountTowardTheBound)
{
    busy = true;
    std::vector<KeptWrite> earlier;
    for (size_t i = 0; i + 1 < ConfigWriteQueue::kMaxKeptLogs; ++i)
        earlier.push_back(log("old"));
    queue.resume(earlier, [](const std::vector<KeptWrite>&) {});
    queue.submit(log("fits"));
    queue.submit(log("past"));
    queue.submit(log("past"));
    const std::vector<KeptWrite> kept = queue.keptWrites();
    ASSERT_EQ(kept.size(), ConfigWriteQueue::kMaxKeptLogs + 1);
    EXPECT_EQ(describe({kept[kept.size() - 2], kept.back()}), describe({log("fits"), dropped(2)}));
}

}  // namespace
