/*
 * Tests one queue interface over three ways of running it: by a manual clock on the test's own
 * thread, by the system, and by a thread that belongs to the queue. The manual tests share a
 * queue, a clock and a log of names from their fixture, and work runs when the clock is run or a
 * sync needs it. The threaded tests read shared results through sync or after a completion, which
 * puts the queue's writes before the read. The last two run code that ends the process, in a child
 * process.
 */
#include "platform/dispatch/DispatchQueue.h"

#include "tests/dispatch/VirtualTimeTest.h"

#include "platform/dispatch/Completion.h"
#include "platform/dispatch/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvane::platform::dispatch {
namespace {

using ManualQueue = VirtualTimeTest;

TEST_F(ManualQueue, RunsWorkInSubmissionOrderOnlyWhenTheClockRunsIt) {
    queue.async(record("a"));
    queue.async(record("b"));
    queue.async(record("c"));
    EXPECT_TRUE(order.empty());
    // The return value is the number of items run.
    EXPECT_EQ(clock->runUntilIdle(), 3u);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ManualQueue, WorkSubmittedFromRunningWorkQueuesBehindWhatIsAlreadyThere) {
    queue.async([&] {
        // The record call makes a callable, and the second pair of parentheses runs it at once.
        // When "c" is submitted, "b" is already waiting, so "c" comes last.
        record("a")();
        queue.async(record("c"));
    });
    queue.async(record("b"));
    clock->runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ManualQueue, SyncRunsAfterEarlierWorkAndReturnsTheResult) {
    queue.async(record("earlier"));
    // The clock is not run here: on a manual queue, sync itself first runs what was submitted
    // earlier, then its own work.
    const int result = queue.sync([&] {
        record("sync")();
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(order, (std::vector<std::string>{"earlier", "sync"}));
}

TEST_F(ManualQueue, IsCurrentOnlyInsideItsWorkAndThroughNestedSync) {
    DispatchQueue other("test.other", clock);
    EXPECT_FALSE(queue.isCurrent());
    // Each flag starts as the opposite of what is expected, so work that never ran fails the test.
    bool inOwnWork = false, otherInOwnWork = true, bothInNestedSync = false;
    queue.async([&] {
        inOwnWork = queue.isCurrent();
        otherInOwnWork = other.isCurrent();
        // While queue waits inside other.sync it still counts as current, so both are current at
        // once.
        other.sync([&] { bothInNestedSync = queue.isCurrent() && other.isCurrent(); });
    });
    clock->runUntilIdle();
    EXPECT_TRUE(inOwnWork);
    EXPECT_FALSE(otherInOwnWork);
    EXPECT_TRUE(bothInNestedSync);
    EXPECT_FALSE(queue.isCurrent());
}

TEST_F(ManualQueue, CopiesAreTheSameQueue) {
    const DispatchQueue copy = queue;
    EXPECT_EQ(copy, queue);
    // Same label and same clock, yet not equal: equality means the same queue, not the same
    // description.
    EXPECT_FALSE(copy == DispatchQueue("test.virtual", clock));
    EXPECT_EQ(copy.label(), "test.virtual");
    EXPECT_EQ(copy.clock(), clock);
}

// A sync that would come back to a queue already waiting for it must fail loudly instead of
// hanging, on either kind of queue and however deep the chain.
struct SyncRefusalCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    bool manual;
    bool throughOtherQueue;
};

// GoogleTest finds this by argument lookup and prints the name; otherwise it would print the
// struct's raw bytes.
void PrintTo(const SyncRefusalCase& c, std::ostream* out) { *out << c.name; }

class SyncOnOwnQueue : public ::testing::TestWithParam<SyncRefusalCase> {};

TEST_P(SyncOnOwnQueue, IsRefusedWithTheQueueLabel) {
    const auto& param = GetParam();
    auto manualClock = std::make_shared<ManualClock>();
    const DispatchQueue queue = param.manual ? DispatchQueue("test.refuse", manualClock) : DispatchQueue("test.refuse");
    const DispatchQueue other = param.manual ? DispatchQueue("test.middle", manualClock) : DispatchQueue("test.middle");
    std::string message;
    bool innerRan = false;
    queue.sync([&] {
        // Through the other queue, the chain is: queue waits for other, whose work asks for queue
        // again. Neither could finish if that inner sync were allowed to wait.
        auto reenter = [&] {
            try {
                queue.sync([&] { innerRan = true; });
            } catch (const std::logic_error& e) {
                // Caught right where the inner sync throws, so the outer syncs end normally. If
                // nothing is thrown, the message stays empty and the label check fails.
                message = e.what();
            }
        };
        if (param.throughOtherQueue) {
            other.sync(reenter);
        } else {
            reenter();
        }
    });
    EXPECT_FALSE(innerRan);
    EXPECT_NE(message.find("\"test.refuse\""), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncOnOwnQueue,
                         ::testing::Values(SyncRefusalCase{"manualDirect", true, false},
                                           SyncRefusalCase{"manualThroughOtherQueue", true, true},
                                           SyncRefusalCase{"systemDirect", false, false},
                                           SyncRefusalCase{"systemThroughOtherQueue", false, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(SystemQueue, SyncReturnsTheResultAndPassesExceptionsBack) {
    const DispatchQueue queue("test.system.sync");
    EXPECT_EQ(queue.sync([] { return std::string("value"); }), "value");
    // The exception is thrown by the queue's work and comes out of sync in the caller.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("failed in the queue"); }), std::runtime_error);
    // The queue keeps working after passing an exception on.
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
}

TEST(SystemQueue, RunsOneItemAtATimeInSubmissionOrderFromManyThreads) {
    const DispatchQueue queue("test.system.serial");
    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    std::atomic<bool> busy{false};
    std::atomic<bool> overlapped{false};
    // Starts at -1 so that a producer's first item, 0, passes the test for i - 1.
    std::vector<int> lastSeen(producers, -1);  // touched only on the queue
    bool outOfOrder = false;                    // touched only on the queue
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                // The values of p and i are copied because the loop moves on before the item runs.
                queue.async([&, p, i] {
                    // exchange returns the previous value, so true means another item has started
                    // and not yet finished.
                    if (busy.exchange(true)) overlapped = true;
                    // Order is compared per producer, since items from different threads may
                    // interleave freely.
                    if (lastSeen[p] != i - 1) outOfOrder = true;
                    lastSeen[p] = i;
                    busy.store(false);
                });
            }
        });
    }
    for (auto& t : threads) t.join();
    // All 8000 items were submitted before the joins returned, so this sync runs behind them and
    // copies the final values, 1999 for each producer.
    const auto seen = queue.sync([&] { return lastSeen; });
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(queue.sync([&] { return outOfOrder; }));
    EXPECT_EQ(seen, std::vector<int>(producers, perProducer - 1));
}

TEST(SystemQueue, AsyncWorkRunsOnAnotherThreadAndCountsAsCurrent) {
    const DispatchQueue queue("test.system.async");
    // The plain variables below need no atomics: they are read after wait returns, and the work
    // signals only after writing them.
    Completion done;
    std::thread::id worker;
    bool current = false;
    queue.async([&] {
        worker = std::this_thread::get_id();
        current = queue.isCurrent();
        done.signal();
    });
    done.wait();
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_TRUE(current);
}

TEST(OwnThreadQueue, RunsAllItsWorkInOrderOnOneThreadOfItsOwn) {
    const DispatchQueue queue = DispatchQueue::withOwnThread("test.own-thread");
    std::vector<std::thread::id> threads;  // touched only on the queue
    std::vector<int> order;                 // touched only on the queue
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            threads.push_back(std::this_thread::get_id());
            order.push_back(i);
        });
    }
    queue.asyncAfter(std::chrono::milliseconds(1), [&] { threads.push_back(std::this_thread::get_id()); });
    // Behind the delayed item: sync waits for it too.
    Completion delayedRan;
    // Records no thread id, so it does not add to the count checked below.
    queue.asyncAfter(std::chrono::milliseconds(1), [&] { delayedRan.signal(); });
    delayedRan.wait();
    const auto seen = queue.sync([&] {
        threads.push_back(std::this_thread::get_id());
        return threads;
    });
    // 100 plain items, one delayed item and the sync itself: 102 ids.
    ASSERT_EQ(seen.size(), 102u);
    for (const auto& id : seen) EXPECT_EQ(id, seen.front());
    EXPECT_NE(seen.front(), std::this_thread::get_id());
    EXPECT_EQ(queue.sync([&] { return order.size(); }), 100u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
}

TEST(OwnThreadQueue, WorkStillPendingWhenTheLastHandleGoesRuns) {
    // Both completions are declared outside the block because the work uses them after the queue's
    // handle is gone.
    Completion ran;
    Completion hold;
    {
        const DispatchQueue queue = DispatchQueue::withOwnThread("test.own-thread.dropped");
        // Keeps the queue's thread busy, so the next item is certainly still pending when the
        // handle goes.
        queue.async([&] { hold.wait(); });
        queue.async([&] { ran.signal(); });
    }
    // Comes after the block, so dropping the last handle must not wait for pending work; if it
    // did, this line would never be reached.
    hold.signal();
    // The queue's thread ran the work after its handle went, and then ended itself.
    ran.wait();
}

TEST(DispatchQueueDeath, AssertCurrentOffTheQueueEndsTheProcessNamingIt) {
    // This style runs the test binary afresh for the child instead of continuing from a bare fork,
    // which matters when the process may already have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const DispatchQueue queue("test.assert");
    EXPECT_DEATH(queue.assertCurrent(), "expected to run on queue \"test.assert\"");
    // The same call made on the queue returns normally.
    queue.sync([&] { queue.assertCurrent(); });
}

TEST(DispatchQueueDeath, AnExceptionOutOfAsyncWorkEndsTheProcessNamingTheQueue) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The queue is created inside the statement, so it lives in the child. The empty sync makes
    // the child wait for the throwing item; without it the statement could end first. The text is
    // a pattern matched against the child's error output.
    EXPECT_DEATH(
        {
            const DispatchQueue queue("test.throws");
            queue.async([] { throw std::runtime_error("lost"); });
            queue.sync([] {});
        },
        "uncaught exception in work on queue \"test.throws\": lost");
}

}  // namespace
}  // namespace orvane::platform::dispatch
