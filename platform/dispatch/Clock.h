#pragma once
// The time source behind every delay, timer and timebase. Production code runs on the system
// clock; tests hand the same code a ManualClock and move time themselves.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace orvane::platform::dispatch {

using Duration = std::chrono::nanoseconds;
// Monotonic: never jumps with the wall clock. Manual clocks count from their own start.
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

// `t` + `d`, pinned to the ends of the time line instead of overflowing ("never" is a delay of
// Duration::max()).
inline TimePoint addSaturating(TimePoint t, Duration d) {
    Duration::rep sum = 0;
    if (__builtin_add_overflow(t.time_since_epoch().count(), d.count(), &sum)) {
        return d > Duration::zero() ? TimePoint::max() : TimePoint::min();
    }
    return TimePoint(Duration(sum));
}

class DispatchQueue;
class TaskPool;
class WorkRunner;

namespace detail {
// What a pending call shares between its clock and its cancellation handle.
struct ScheduledCallState {
    virtual ~ScheduledCallState() = default;
    // Drops the clock's pending timer so it no longer holds the callback.
    virtual void releaseTimer() = 0;

    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};  // delivered, skipped or cancelled
};
}  // namespace detail

// Handle of one call scheduled on a clock; empty when default-constructed.
class ScheduledCall {
public:
    ScheduledCall() = default;
    explicit ScheduledCall(std::shared_ptr<detail::ScheduledCallState> state) : state_(std::move(state)) {}

    // Any thread. Once this returns the callback never starts; a callback already running
    // finishes undisturbed.
    void cancel() const;
    bool isCancelled() const;
    // True once the callback ran, was skipped after a cancel, or was cancelled.
    bool isFinished() const;
    explicit operator bool() const { return state_ != nullptr; }

private:
    std::shared_ptr<detail::ScheduledCallState> state_;
};

class Clock {
public:
    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // Runs `callback` on `queue` once `deadline` has come, unless the returned call is
    // cancelled first. A deadline in the past runs as soon as the queue gets to it.
    virtual ScheduledCall schedule(TimePoint deadline, const DispatchQueue& queue, std::function<void()> callback) = 0;

    // Returns once `duration` of this clock's time has passed, for code that waits in line (the
    // host tool's pauses, the supervisor's relaunch hold-off). The system clock blocks the
    // calling thread; a manual clock moves itself on by the duration instead, running what falls
    // due on the way, so such code runs in virtual time on the thread that calls it.
    virtual void sleepFor(Duration duration) = 0;

protected:
    // The step every clock takes when a deadline comes: hand the callback to its queue, where
    // the cancellation flag is read again, so a cancel made on that queue always wins.
    static void deliver(const std::shared_ptr<detail::ScheduledCallState>& state, const DispatchQueue& queue,
                        std::function<void()> callback);

private:
    friend class DispatchQueue;
    friend class TaskPool;
    // How work of a queue or task pool built on this clock reaches a thread.
    virtual std::shared_ptr<WorkRunner> makeSerialRunner() = 0;
    virtual std::shared_ptr<WorkRunner> makeConcurrentRunner() = 0;
};

}  // namespace orvane::platform::dispatch
