// The background-activity scheduler on the manual clock.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/ManualClock.h"
#include "platform/power/BackgroundActivityScheduler.h"

namespace orvane::platform::power {
namespace {

using namespace std::chrono_literals;
using dispatch::Duration;

// The queue takes its time from the manual clock, so scheduled work runs only when a test advances
// it. The clock is declared first because the queue's initializer uses it.
class BackgroundActivitySchedulerTest : public ::testing::Test {
protected:
    std::shared_ptr<dispatch::ManualClock> clock = std::make_shared<dispatch::ManualClock>();
    dispatch::DispatchQueue queue{"test.activity", clock};
    std::vector<Duration> runs;  // since the clock's start

    Duration now() const { return clock->now().time_since_epoch(); }
};

TEST_F(BackgroundActivitySchedulerTest, RepeatsEveryIntervalOnItsQueue) {
    BackgroundActivityScheduler scheduler("test.poll", queue);
    scheduler.setInterval(30s);
    // The tolerance permits some delay, yet on the manual clock the runs below fall exactly on the
    // interval.
    scheduler.setTolerance(15s);
    scheduler.setRepeats(true);
    scheduler.scheduleWithBlock([&](const BackgroundActivityScheduler::CompletionHandler& done) {
        EXPECT_TRUE(queue.isCurrent());
        EXPECT_FALSE(scheduler.shouldDefer());
        runs.push_back(now());
        done(BackgroundActivityScheduler::Result::finished);
    });
    clock->advance(29s);
    EXPECT_TRUE(runs.empty());
    // 29 s + 61 s = 90 s, so this one advance covers three due times, and each run records its own
    // time and not the end of the advance.
    clock->advance(61s);
    EXPECT_EQ(runs, (std::vector<Duration>{30s, 60s, 90s}));

    scheduler.invalidate();
    clock->advance(60s);
    EXPECT_EQ(runs.size(), 3u);
}

TEST_F(BackgroundActivitySchedulerTest, ARunThatHasNotCompletedIsNotDoubled) {
    // Declared outside the scheduler's block so that the handler can still be called after the
    // scheduler is gone.
    BackgroundActivityScheduler::CompletionHandler pending;
    {
        BackgroundActivityScheduler scheduler("test.poll", queue);
        scheduler.setInterval(10s);
        scheduler.setRepeats(true);
        // Takes the handler by value in order to keep it; the run counts as unfinished until the
        // handler is called.
        scheduler.scheduleWithBlock([&](BackgroundActivityScheduler::CompletionHandler done) {
            runs.push_back(now());
            pending = std::move(done);
        });
        clock->advance(35s);
        EXPECT_EQ(runs, std::vector<Duration>{10s}) << "the 20 s and 30 s runs wait for the first to complete";
        pending(BackgroundActivityScheduler::Result::deferred);
        pending(BackgroundActivityScheduler::Result::finished);  // a second call counts for nothing
        // 35 s + 5 s reaches 40 s, the next multiple of the interval. The missed runs at 20 s and
        // 30 s are not made up.
        clock->advance(5s);
        EXPECT_EQ(runs, (std::vector<Duration>{10s, 40s}));
    }
    clock->advance(60s);
    EXPECT_EQ(runs.size(), 2u) << "a destroyed scheduler runs nothing";
    // Must return without touching the destroyed scheduler.
    pending(BackgroundActivityScheduler::Result::finished);  // late completion of a gone scheduler
}

TEST_F(BackgroundActivitySchedulerTest, WithoutRepeatsItRunsOnce) {
    BackgroundActivityScheduler scheduler("test.once", queue);
    // setRepeats() is not called, so this also checks that a single run is the default.
    scheduler.setInterval(30s);
    scheduler.scheduleWithBlock([&](const BackgroundActivityScheduler::CompletionHandler& done) {
        runs.push_back(now());
        done(BackgroundActivityScheduler::Result::finished);
    });
    // Ten intervals pass, but only the first one brings a run.
    clock->advance(5min);
    EXPECT_EQ(runs, std::vector<Duration>{30s});
}

}  // namespace
}  // namespace orvane::platform::power
