/*
 * Drives a queue whose time is moved by hand. Work posted to the queue waits with the manual clock
 * until a test calls advance, sleepFor or runUntilIdle, and then runs on that calling thread, so
 * results can be checked right after the call without waiting. The last test takes the clock away
 * and checks what becomes of the work and the queue.
 */
#include "platform/dispatch/ManualClock.h"

#include "platform/dispatch/DispatchQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane::platform::dispatch {
namespace {

using namespace std::chrono_literals;

struct ManualClockTest : ::testing::Test {
    // Must stay above queue: members are initialised in declaration order and the queue is built
    // from this clock. Starting at 100 s makes a 1 s delay fall due at 101 s.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(TimePoint(100s));
    DispatchQueue queue{"test.manual", clock};
};

TEST_F(ManualClockTest, TimeMovesOnlyByAdvance) {
    EXPECT_EQ(clock->now(), TimePoint(100s));
    clock->advance(2500ms);
    EXPECT_EQ(clock->now(), TimePoint(102500ms));
    clock->advanceTo(TimePoint(50s));  // never backwards
    EXPECT_EQ(clock->now(), TimePoint(102500ms));
    EXPECT_THROW(clock->advance(-1ns), std::invalid_argument);
}

TEST_F(ManualClockTest, ReportsWhatIsPending) {
    queue.asyncAfter(5s, [] {});
    queue.asyncAfter(1s, [] {});
    queue.async([] {});
    // Delayed calls count as pending and plain async work as ready: 5 s and 1 s give two pending,
    // the async one ready. Advancing 1 s runs the ready work and the call due at 101 s, leaving
    // the one due at 105 s.
    EXPECT_EQ(clock->pendingCallCount(), 2u);
    EXPECT_EQ(clock->nextDeadline(), TimePoint(101s));
    EXPECT_EQ(clock->readyCount(), 1u);
    clock->advance(1s);
    EXPECT_EQ(clock->pendingCallCount(), 1u);
    EXPECT_EQ(clock->readyCount(), 0u);
    clock->advance(4s);
    EXPECT_EQ(clock->nextDeadline(), std::nullopt);
}

TEST_F(ManualClockTest, RunUntilIdleRunsZeroDelayWorkButNothingLater) {
    std::vector<int> ran;
    // A zero delay is due at the current time, so it runs without an advance, while even 1 ns has
    // to wait for one.
    queue.asyncAfter(0s, [&] { ran.push_back(0); });
    queue.asyncAfter(1ns, [&] { ran.push_back(1); });
    EXPECT_EQ(clock->runUntilIdle(), 1u);
    EXPECT_EQ(ran, std::vector<int>{0});
    EXPECT_EQ(clock->now(), TimePoint(100s));
}

TEST_F(ManualClockTest, EndlessDelaysPinToTheEndOfTimeInsteadOfWrapping) {
    bool ran = false;
    // 100 s plus the largest duration would overflow, so the deadline is held at TimePoint::max();
    // advancing by the same amount stops there too and makes the call due.
    queue.asyncAfter(Duration::max(), [&] { ran = true; });
    EXPECT_EQ(clock->nextDeadline(), TimePoint::max());
    clock->advance(Duration::max());
    EXPECT_EQ(clock->now(), TimePoint::max());
    EXPECT_TRUE(ran);  // the end of time has come
    EXPECT_EQ(addSaturating(TimePoint(-1s), Duration::min()), TimePoint::min());
}

TEST_F(ManualClockTest, SleepingMovesTheClockAndRunsWhatFallsDueMeanwhile) {
    std::vector<TimePoint> ranAt;
    queue.asyncAfter(1s, [&] { ranAt.push_back(clock->now()); });
    queue.asyncAfter(3s, [&] { ranAt.push_back(clock->now()); });
    // Moves from 100 s to 102 s, stopping at 101 s to run the first call, which therefore sees its
    // own deadline as now. The call due at 103 s stays pending.
    clock->sleepFor(2s);
    EXPECT_EQ(clock->now(), TimePoint(102s));
    EXPECT_EQ(ranAt, std::vector<TimePoint>{TimePoint(101s)});
    clock->sleepFor(-5s);  // a deadline already past: no pause
    EXPECT_EQ(clock->now(), TimePoint(102s));
    EXPECT_EQ(clock->pendingCallCount(), 1u);
}

TEST_F(ManualClockTest, AdvanceFromWorkItRunsIsRefused) {
    bool refused = false;
    queue.async([&] {
        try {
            clock->advance(1s);
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    clock->runUntilIdle();
    EXPECT_TRUE(refused);
}

TEST_F(ManualClockTest, WorkPostedFromAnotherThreadRunsOnTheDrivingThread) {
    std::thread::id ranOn;
    std::thread poster([&] { queue.async([&] { ranOn = std::this_thread::get_id(); }); });
    poster.join();
    clock->runUntilIdle();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(ManualClockLifetime, DestroyingTheClockDropsPendingWorkUnrun) {
    auto clock = std::make_shared<ManualClock>();
    const DispatchQueue queue("test.dropped", clock);
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    bool ran = false;
    // Both closures hold a copy of token, so once the local one is reset, watch expires only when
    // the clock has destroyed the two pieces of work.
    queue.asyncAfter(1s, [&ran, token] { ran = true; });
    queue.async([&ran, token] { ran = true; });
    token.reset();
    // Drops the last owner: the queue does not keep its clock alive, reports a null clock
    // afterwards and throws on delayed work.
    clock.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(ran);
    EXPECT_EQ(queue.clock(), nullptr);
    EXPECT_THROW(queue.asyncAfter(1s, [] {}), std::logic_error);
}

}  // namespace
}  // namespace orvane::platform::dispatch
