/*
 * Checks repeating and one-shot timers in two settings. The ManualTimer tests move a manual clock,
 * so firing times can be compared exactly and cancelled timers can be seen to leave no pending
 * call. The SystemTimer tests use a queue on real time, where a Completion signals progress and an
 * empty sync lets queued work finish before the results are read.
 */
#include "platform/dispatch/TimerSource.h"

#include "tests/dispatch/VirtualTimeTest.h"

#include "platform/dispatch/Completion.h"
#include "platform/dispatch/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane::platform::dispatch {
namespace {

using namespace std::chrono_literals;

using ManualTimer = VirtualTimeTest;

TEST_F(ManualTimer, RepeatingFiresFirstAfterOneIntervalThenEveryInterval) {
    const auto timer = TimerSource::repeating(queue, 30s, record("fire"), 15s);
    // Stops one nanosecond short of the first deadline to show that nothing fires early; the next
    // 1 ns reaches it. The further 60 s then yields the firings at 60 s and 90 s, each at its own
    // time, unaffected by the 15 s passed as last argument.
    clock->advance(30s - 1ns);
    EXPECT_TRUE(times.empty());
    clock->advance(1ns);
    clock->advance(60s);
    EXPECT_EQ(times, (std::vector<Duration>{30s, 60s, 90s}));
    EXPECT_EQ(timer.fireCount(), 3u);
    timer.cancel();
}

TEST_F(ManualTimer, FineIntervalKeepsItsGridOverManySteps) {
    // Integer division drops the remainder: with nanosecond ticks a step is 8,333,333 ns, so 240
    // steps end at 1,999,999,920 ns, just inside the 2 s, and the 241st lies beyond it.
    const Duration step = Duration(1s) / 120;
    const auto timer = TimerSource::repeating(queue, step, record("fire"));
    clock->advance(2s);
    ASSERT_EQ(times.size(), 240u);
    EXPECT_EQ(times.front(), step);
    EXPECT_EQ(times.back(), step * 240);
    timer.cancel();
}

TEST_F(ManualTimer, HandlerCanCancelItsOwnTimer) {
    int ticks = 0;
    const auto timer = TimerSource::repeating(queue, 1s, [&](TimerSource& self) {
        // Cancelling during the third firing, at 3 s, also stops the next one from being
        // scheduled, so the remaining 7 s pass without a tick and nothing stays pending.
        if (++ticks == 3) self.cancel();
    });
    clock->advance(10s);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(timer.isCancelled());
    EXPECT_EQ(clock->pendingCallCount(), 0u);
}

TEST_F(ManualTimer, OneShotFiresOnceAtItsDeadline) {
    const auto timer = TimerSource::oneShot(queue, 30s, record("fire"), 0ns);
    clock->advance(29s);
    EXPECT_TRUE(times.empty());
    clock->advance(100s);
    EXPECT_EQ(times, std::vector<Duration>{30s});
    EXPECT_EQ(timer.fireCount(), 1u);
    EXPECT_EQ(clock->pendingCallCount(), 0u);
}

TEST_F(ManualTimer, CancelledFromAnotherThreadNeverFiresAgain) {
    const auto timer = TimerSource::repeating(queue, 1s, record("fire"));
    clock->advance(2s);
    // The handle is captured by copy; copies refer to the same timer, so cancelling this one stops
    // the original.
    std::thread canceller([timer] { timer.cancel(); });
    canceller.join();
    clock->advance(10s);
    EXPECT_EQ(times, (std::vector<Duration>{1s, 2s}));
    EXPECT_EQ(clock->pendingCallCount(), 0u);
}

TEST_F(ManualTimer, CancelledOnItsQueueAtTheSameDeadlineNeverFires) {
    // Both fall due at 1 s; the cancelling work was scheduled first and runs first.
    TimerSource timer;
    // Captures timer by reference because the handle is still empty here and is assigned on the
    // next line; a copy would cancel nothing.
    queue.asyncAfter(1s, [&] { timer.cancel(); });
    timer = TimerSource::oneShot(queue, 1s, record("fire"));
    clock->advance(1s);
    EXPECT_TRUE(times.empty());
}

TEST_F(ManualTimer, NonPositiveRepeatIntervalIsRefused) {
    EXPECT_THROW(TimerSource::repeating(queue, 0s, [] {}), std::invalid_argument);
    EXPECT_THROW(TimerSource::repeating(queue, -1s, [] {}), std::invalid_argument);
}

TEST_F(ManualTimer, EmptyHandleCancelsNothing) {
    const TimerSource none;
    EXPECT_FALSE(none);
    // A handle without a timer has no state to mark, so cancel() does nothing and isCancelled()
    // stays false.
    none.cancel();
    EXPECT_FALSE(none.isCancelled());
    EXPECT_EQ(none.fireCount(), 0u);
}

TEST(SystemTimer, RepeatsOnItsQueueAndStopsOnceCancelled) {
    const DispatchQueue queue("test.system.timer");
    std::atomic<int> ticks{0};
    std::atomic<bool> cancelReturned{false};
    std::atomic<bool> firedAfterCancel{false};
    std::atomic<bool> offQueue{false};
    Completion thirdTick;
    const auto timer = TimerSource::repeating(queue, 1ms, [&] {
        if (!queue.isCurrent()) offQueue = true;
        // The flag is set after cancel() has returned, so a handler that finds it set must have
        // been running later than the cancellation allows.
        if (cancelReturned.load()) firedAfterCancel = true;
        if (++ticks == 3) thirdTick.signal();
    });
    thirdTick.wait();
    timer.cancel();
    cancelReturned = true;
    // Waits behind a tick that was already on the queue, so the flags are final before they are
    // checked.
    queue.sync([] {});
    EXPECT_FALSE(firedAfterCancel.load());
    EXPECT_FALSE(offQueue.load());
    EXPECT_GE(ticks.load(), 3);
}

TEST(SystemTimer, OneShotFiresOnce) {
    const DispatchQueue queue("test.system.oneshot");
    Completion fired;
    const auto timer = TimerSource::oneShot(queue, 1ms, [&] { fired.signal(); });
    fired.wait();
    // The signal is sent from inside the handler; this sync returns after that handler has
    // finished.
    queue.sync([] {});
    EXPECT_EQ(timer.fireCount(), 1u);
}

}  // namespace
}  // namespace orvane::platform::dispatch
