#pragma once
// A clock that moves only when told to, for tests. Queues and task pools built on it run their
// work on the thread that calls advance(), runUntilIdle() or sync(), one item at a time, so a
// test sees every effect in a fixed order without sleeping. Other threads may submit work at any
// time; it runs at the next advance. Only one thread runs the clock's work at a time, so work it
// runs must not wait for another thread that itself needs this clock's queues.

#include "platform/dispatch/Clock.h"

#include <cstddef>
#include <memory>
#include <optional>

namespace orvane::platform::dispatch {

class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint{});
    // Drops pending calls and queued work without running them.
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    // During advance() this is the deadline of the call being run.
    TimePoint now() const override;
    ScheduledCall schedule(TimePoint deadline, const DispatchQueue& queue, std::function<void()> callback) override;
    // advance(duration); a negative duration counts as none. Refused like advance() from work
    // the clock runs.
    void sleepFor(Duration duration) override;

    // Runs the work that is ready, then every call falling due within `step`, earliest deadline
    // first and equal deadlines in the order they were scheduled, each followed by the work it
    // makes ready; calls scheduled by that work run too when they fall within the step. Ends
    // with now() == the old now() + `step`. Refused (std::logic_error) from work the clock runs;
    // a negative step is refused with std::invalid_argument.
    void advance(Duration step);
    void advanceTo(TimePoint target);

    // Runs the work that is ready (and what it makes ready) without moving time; returns the
    // number of items run.
    std::size_t runUntilIdle();

    // Calls scheduled and not yet due or cancelled.
    std::size_t pendingCallCount() const;
    std::optional<TimePoint> nextDeadline() const;
    // Work submitted to the clock's queues and task pools and not yet run.
    std::size_t readyCount() const;

private:
    std::shared_ptr<WorkRunner> makeSerialRunner() override;
    std::shared_ptr<WorkRunner> makeConcurrentRunner() override;

    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace orvane::platform::dispatch
