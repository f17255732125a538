#pragma once
// A playback clock: a media time that moves at a rate along a source clock. Setting the time
// places it; the rate says how many media seconds pass per second of the source clock (0 stops
// it, 1 is normal speed, fractions slow it down). The source is a dispatch Clock, so a test
// drives playback with a ManualClock.
//
// Threads: every operation may be called from any thread; reads see the latest completed set.
// Change observers run on the thread that made the change, after the change and outside the
// timebase's lock, so an observer may read the timebase again.

#include "platform/dispatch/Clock.h"
#include "platform/media/ChangeObservers.h"
#include "platform/media/MediaTime.h"

#include <functional>
#include <memory>
#include <optional>

namespace orvane::platform::media {

class Timebase {
public:
    // Time zero, rate zero, on `clock` (the system clock when none is given).
    static std::shared_ptr<Timebase> create(std::shared_ptr<dispatch::Clock> clock = nullptr);

    ~Timebase();
    Timebase(const Timebase&) = delete;
    Timebase& operator=(const Timebase&) = delete;

    // Nanosecond timescale.
    MediaTime time() const;
    // A time that is not numeric is ignored.
    void setTime(const MediaTime& time);

    double rate() const;
    // Negative and non-finite rates are taken as 0: playback never runs backwards.
    void setRate(double rate);

    // Sets both at one source instant, so no time passes between the two.
    void setRateAndTime(double rate, const MediaTime& time);

    // The source clock instant at which the timebase reaches `time` at its present rate:
    // now (or earlier) when it already has, nothing when it never will (rate 0, or `time` not
    // numeric). Re-ask after a change: the answer holds only while time and rate stay.
    std::optional<dispatch::TimePoint> sourceTimeWhenReaching(const MediaTime& time) const;

    const std::shared_ptr<dispatch::Clock>& sourceClock() const;

    // Keeps calling `onChange` after every set of time or rate until the returned handle goes.
    [[nodiscard]] ChangeObservation observeChanges(std::function<void()> onChange);

    struct State;

private:
    explicit Timebase(std::shared_ptr<dispatch::Clock> clock);
    std::shared_ptr<State> state_;
};

}  // namespace orvane::platform::media
