/*
 * Checks how media time follows a source clock that the tests move by hand, so that each expected
 * value is exact. The first test changes rate and time and reads the result after each advance.
 * The second asks for the source time at which a media time will be reached, and counts the change
 * callbacks until the observation ends.
 */
#include "platform/media/Timebase.h"

#include "platform/dispatch/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orvane::platform::media {
namespace {

using namespace std::chrono_literals;
using dispatch::ManualClock;

TEST(Timebase, MovesAtItsRateOnTheSourceClock) {
    auto clock = std::make_shared<ManualClock>();
    auto timebase = Timebase::create(clock);
    EXPECT_EQ(timebase->time(), MediaTime::zero());
    clock->advance(1s);
    EXPECT_EQ(timebase->time(), MediaTime::zero()) << "a new timebase stands still";

    timebase->setRate(1);
    clock->advance(1500ms);
    // The second that passed at rate 0 adds nothing, so 1.5 s at rate 1 gives 3/2.
    EXPECT_EQ(timebase->time(), MediaTime(3, 2));

    timebase->setRate(0.5);
    clock->advance(1s);
    // A new rate goes on from the time already reached: 3/2 + 1 s × 0.5 = 2.
    EXPECT_EQ(timebase->time(), MediaTime(2, 1));

    timebase->setTime(MediaTime(10, 1));
    EXPECT_EQ(timebase->time(), MediaTime(10, 1));
    clock->advance(2s);
    EXPECT_EQ(timebase->time(), MediaTime(11, 1));

    // Negative and non-finite rates stop it; an invalid time is ignored.
    for (double rate : {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        timebase->setRate(rate);
        const MediaTime before = timebase->time();
        clock->advance(1s);
        EXPECT_EQ(timebase->time(), before) << rate;
    }
    timebase->setTime(MediaTime::invalid());
    EXPECT_EQ(timebase->time(), MediaTime(11, 1));
}

TEST(Timebase, TellsWhenItReachesATimeAndWhoIsWatching) {
    auto clock = std::make_shared<ManualClock>();
    auto timebase = Timebase::create(clock);
    int changes = 0;
    auto observation = timebase->observeChanges([&] { ++changes; });

    EXPECT_EQ(timebase->sourceTimeWhenReaching(MediaTime(1, 1)), std::nullopt) << "stopped: never";
    EXPECT_EQ(timebase->sourceTimeWhenReaching(MediaTime::zero()), clock->now()) << "already there";

    timebase->setRateAndTime(2, MediaTime(1, 1));
    EXPECT_EQ(changes, 1);
    // Two media seconds remain, from 1 to 3, and at rate 2 they take one source second.
    EXPECT_EQ(timebase->sourceTimeWhenReaching(MediaTime(3, 1)), clock->now() + 1s);
    EXPECT_EQ(timebase->sourceTimeWhenReaching(MediaTime::indefinite()), std::nullopt);

    observation.reset();
    timebase->setRate(1);
    EXPECT_EQ(changes, 1) << "no calls after the observation ended";
}

}  // namespace
}  // namespace orvane::platform::media
