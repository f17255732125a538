#pragma once
// Timers that fire on a queue: one-shot, or repeating with the first fire one interval after
// the start and then every interval. A started timer keeps firing until it is cancelled, even
// when every handle to it is gone, so whoever owns a repeating timer cancels it; a handler can
// cancel its own timer through the handle it is given.

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvane::platform::dispatch {

class TimerSource {
public:
    using Handler = std::function<void(TimerSource&)>;

    // The handler is callable with no arguments or with the timer (TimerSource&). `tolerance`
    // is how late a fire may come; timers here fire as close to their deadline as the pool
    // allows, so it is accepted and not used. Deadlines follow the grid start + n × interval;
    // fires the queue could not take in time are merged into the next one rather than bunched.
    // A non-positive interval is refused with std::invalid_argument.
    template <typename F>
    static TimerSource repeating(const DispatchQueue& queue, Duration interval, F&& handler,
                                 Duration tolerance = Duration::zero()) {
        return start(queue, interval, Kind::repeating, adapt(std::forward<F>(handler)), tolerance);
    }

    // Fires once, `delay` after the start (at once for a delay of zero or less).
    template <typename F>
    static TimerSource oneShot(const DispatchQueue& queue, Duration delay, F&& handler,
                               Duration tolerance = Duration::zero()) {
        return start(queue, delay, Kind::oneShot, adapt(std::forward<F>(handler)), tolerance);
    }

    // An empty handle: cancelling it does nothing.
    TimerSource() = default;

    // Any thread. Once this returns no further fire starts; a handler running now finishes.
    void cancel() const;
    bool isCancelled() const;
    // Fires so far (each handler call counts once).
    std::uint64_t fireCount() const;
    explicit operator bool() const { return state_ != nullptr; }

    friend bool operator==(const TimerSource& a, const TimerSource& b) { return a.state_ == b.state_; }

private:
    enum class Kind { oneShot, repeating };
    struct State;

    explicit TimerSource(std::shared_ptr<State> state) : state_(std::move(state)) {}
    static TimerSource start(const DispatchQueue& queue, Duration interval, Kind kind, Handler handler,
                             Duration tolerance);

    template <typename F>
    static Handler adapt(F&& handler) {
        if constexpr (std::is_invocable_v<F&, TimerSource&>) {
            return Handler(std::forward<F>(handler));
        } else {
            static_assert(std::is_invocable_v<F&>, "a timer handler takes no arguments or the TimerSource");
            return [h = std::forward<F>(handler)](TimerSource&) mutable { h(); };
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace orvane::platform::dispatch
