/*
 * Checks when submitted work runs and when cancelling still prevents it. The DelayedWork tests use
 * a manual clock, so order and times are exact; the BlockedSystemQueue tests hold a real queue at
 * a gate, so an item is certain to be queued but not started when it is cancelled. The race test
 * gives up that control and lets submitting and cancelling threads collide, looking only for items
 * that start after their cancel() returned.
 */
#include "platform/dispatch/WorkItem.h"

#include "tests/dispatch/VirtualTimeTest.h"

#include "platform/dispatch/Completion.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvane::platform::dispatch {
namespace {

using namespace std::chrono_literals;

using DelayedWork = VirtualTimeTest;

TEST_F(DelayedWork, RunsInDeadlineOrderWithTiesInSchedulingOrder) {
    queue.asyncAfter(3s, record("c"));
    queue.asyncAfter(1s, record("a1"));
    queue.asyncAfter(2s, record("b"));
    // Shares its 1 s deadline with a1 but was scheduled later, so it runs second even though b and
    // c were submitted before it.
    queue.asyncAfter(1s, record("a2"));
    clock->advance(5s);
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "b", "c"}));
    EXPECT_EQ(times, (std::vector<Duration>{1s, 1s, 2s, 3s}));
}

TEST_F(DelayedWork, RunsExactlyAtItsDeadlineAndNotBefore) {
    queue.asyncAfter(15s, record("teardown"));
    clock->advance(15s - 1ns);
    EXPECT_TRUE(order.empty());
    clock->advance(1ns);
    EXPECT_EQ(order, std::vector<std::string>{"teardown"});
}

TEST_F(DelayedWork, WorkScheduledByDueWorkRunsInTimeOrderWithinTheSameAdvance) {
    queue.asyncAfter(1s, [&] {
        // record() only builds the work; the second pair of parentheses runs it here, noting the
        // name and the current time.
        record("a")();
        queue.asyncAfter(1s, record("b"));  // due at 2 s, before c
        queue.async(record("a-follow-up"));
    });
    queue.asyncAfter(3s, [&] {
        record("c")();
        queue.asyncAfter(10s, record("too-late"));
    });
    // One advance covers work created on the way: a runs at 1 s and its follow-up at the same
    // instant, b at 1 + 1 = 2 s, c at 3 s. The call that c schedules is due at 3 + 10 = 13 s, past
    // the end at 10 s, so it remains as the next deadline.
    clock->advance(10s);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "a-follow-up", "b", "c"}));
    EXPECT_EQ(times, (std::vector<Duration>{1s, 1s, 2s, 3s}));
    EXPECT_EQ(clock->now().time_since_epoch(), 10s);
    EXPECT_EQ(clock->nextDeadline(), TimePoint(13s));
}

TEST_F(DelayedWork, CancelledFromItsQueueBeforeTheDeadlineNeverRunsAndFreesItsTimer) {
    const WorkItem teardown(record("teardown"));
    queue.asyncAfter(15s, teardown);
    queue.asyncAfter(5s, [&] { teardown.cancel(); });
    clock->advance(5s);
    // Cancelling gives up the pending call at once instead of leaving it to be skipped when 15 s
    // come round.
    EXPECT_EQ(clock->pendingCallCount(), 0u);
    clock->advance(20s);
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(teardown.isCancelled());
}

TEST_F(DelayedWork, CancelledOnTheQueueAtTheSameDeadlineNeverRuns) {
    const WorkItem item(record("item"));
    queue.asyncAfter(1s, [&] { item.cancel(); });  // scheduled first, so it runs first
    queue.asyncAfter(1s, item);
    clock->advance(1s);
    EXPECT_TRUE(order.empty());
}

TEST_F(DelayedWork, CancelledOnTheQueueWhileAlreadyQueuedNeverRuns) {
    const WorkItem item(record("item"));
    // Runs ahead of the item, which by then is already in the queue, so the cancellation has to be
    // noticed when the item's turn comes.
    queue.async([&] { item.cancel(); });
    queue.async(item);
    clock->runUntilIdle();
    EXPECT_TRUE(order.empty());
}

TEST_F(DelayedWork, CancelledFromAnotherThreadBeforeTheDeadlineNeverRuns) {
    const WorkItem item(record("item"));
    queue.asyncAfter(2s, item);
    clock->advance(1s);
    // A copied item shares its cancelled state with the original, so the copy is enough to stop
    // the scheduled run.
    std::thread canceller([copy = item] { copy.cancel(); });
    canceller.join();
    clock->advance(5s);
    EXPECT_TRUE(order.empty());
}

TEST_F(DelayedWork, AnItemSubmittedTwiceRunsTwiceUntilCancelled) {
    const WorkItem item(record("item"));
    queue.async(item);
    queue.asyncAfter(1s, item);
    queue.asyncAfter(2s, item);
    // Runs the async submission and the one due at 1 s; the cancel then covers the submission
    // still waiting for 2 s, which leaves two entries.
    clock->advance(1s);
    item.cancel();
    clock->advance(5s);
    EXPECT_EQ(order, (std::vector<std::string>{"item", "item"}));
}

// A system queue held up by a gate: work delivered to it waits until the gate opens.
struct BlockedSystemQueue : ::testing::Test {
    DispatchQueue queue{"test.blocked"};
    // Declared after queue and therefore destroyed before it, so the work waiting here has to be
    // finished by the end of TearDown.
    Completion gate;

    void SetUp() override {
        // Occupies the queue first, so whatever a test submits afterwards stays behind it until
        // the gate is signalled.
        queue.async([this] { gate.wait(); });
    }
    // Also on failure: the gate must not go away under the work waiting on it.
    void TearDown() override {
        // Tests that opened the gate themselves signal it a second time here, so a repeated signal
        // must do no harm.
        gate.signal();
        queue.sync([] {});
    }
};

TEST_F(BlockedSystemQueue, ItemCancelledFromAnotherThreadWhileQueuedNeverRuns) {
    std::atomic<bool> ran{false};
    const WorkItem item([&] { ran = true; });
    queue.async(item);
    item.cancel();
    gate.signal();
    queue.sync([] {});
    EXPECT_FALSE(ran.load());
}

TEST_F(BlockedSystemQueue, CallDeliveredByAManualClockAndCancelledBeforeItRunsIsSkipped) {
    auto clock = std::make_shared<ManualClock>();
    std::atomic<bool> ran{false};
    const ScheduledCall call = clock->schedule(clock->now() + 1s, queue, [&] { ran = true; });
    // Delivery is not completion: the clock has passed the call on, yet it counts as unfinished
    // until it has run or been cancelled, and cancel() still has to stop it in the target queue.
    clock->advance(1s);  // handed to the blocked queue
    EXPECT_FALSE(call.isFinished());
    call.cancel();
    gate.signal();
    queue.sync([] {});
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(call.isFinished());
}

// Whatever the interleaving, an item whose cancel() has returned must not start.
TEST(WorkItemRace, CancelFromAnotherThreadNeverLosesToTheQueue) {
    const DispatchQueue queue("test.race");
    constexpr int count = 500;
    std::vector<WorkItem> items;
    // Atomics can be neither copied nor moved, so each lives in its own allocation; the raw
    // pointers captured below stay valid while this vector grows.
    std::vector<std::unique_ptr<std::atomic<bool>>> cancelReturned;
    std::atomic<int> violations{0};
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        cancelReturned.push_back(std::make_unique<std::atomic<bool>>(false));
        items.emplace_back([&violations, flag = cancelReturned.back().get()] {
            // Counts only a start that sees the flag already set. An item that starts before or
            // during its cancel() is allowed.
            if (flag->load()) ++violations;
        });
    }
    std::thread submitter([&] {
        for (int i = 0; i < count; ++i) {
            // Even items go straight to the queue and odd ones through a zero delay, so both ways
            // of submitting race against the cancelling thread.
            if (i % 2 == 0) {
                queue.async(items[i]);
            } else {
                queue.asyncAfter(0ns, items[i]);
            }
        }
    });
    std::thread canceller([&] {
        for (int i = 0; i < count; ++i) {
            items[i].cancel();
            // Stored after cancel() returns, never before; the other order would report permitted
            // runs as violations.
            cancelReturned[i]->store(true);
        }
    });
    submitter.join();
    canceller.join();
    queue.sync([] {});
    EXPECT_EQ(violations.load(), 0);
}

TEST(WorkItemTest, EmptyBodyIsRefused) { EXPECT_THROW(WorkItem(std::function<void()>()), std::invalid_argument); }

}  // namespace
}  // namespace orvane::platform::dispatch
