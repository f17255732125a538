#include "platform/dispatch/TimerSource.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace orvane::platform::dispatch {

struct TimerSource::State : std::enable_shared_from_this<State> {
    State(DispatchQueue q, Duration i, Kind k, Handler h) : queue(std::move(q)), interval(i), kind(k), handler(std::move(h)) {}

    // Requires mutex. The clock is looked up through the queue each time rather than held: a
    // pending fire holds this state, and a manual clock must be free to go away with it.
    void scheduleLocked(TimePoint deadline) {
        const auto clock = queue.clock();
        if (!clock) {
            cancelled = true;
            return;
        }
        pending = clock->schedule(deadline, queue, [self = shared_from_this()] { self->fire(); });
    }

    // Runs on the queue.
    void fire() {
        {
            std::lock_guard lock(mutex);
            if (cancelled) return;
            pending = ScheduledCall();
            if (kind == Kind::repeating) {
                // The next point of the grid after now: a late fire does not drag the rhythm,
                // and missed points are not made up in a burst.
                const auto clock = queue.clock();
                const auto elapsed = clock ? clock->now() - origin : interval;
                scheduleLocked(addSaturating(origin, interval * (elapsed / interval + 1)));
            }
        }
        fires.fetch_add(1);
        TimerSource self(shared_from_this());
        handler(self);
    }

    const DispatchQueue queue;
    const Duration interval;
    const Kind kind;
    const Handler handler;
    TimePoint origin;  // written once before the first schedule

    std::mutex mutex;
    ScheduledCall pending;   // guarded by mutex
    bool cancelled = false;  // guarded by mutex
    std::atomic<std::uint64_t> fires{0};
};

TimerSource TimerSource::start(const DispatchQueue& queue, Duration interval, Kind kind, Handler handler,
                               Duration tolerance) {
    (void)tolerance;
    if (kind == Kind::repeating && interval <= Duration::zero()) {
        throw std::invalid_argument("repeating timer on queue \"" + queue.label() + "\" needs a positive interval");
    }
    const auto clock = queue.clock();
    if (!clock) throw std::logic_error("timer on queue \"" + queue.label() + "\" whose clock is gone");
    auto state = std::make_shared<State>(queue, interval, kind, std::move(handler));
    state->origin = clock->now();
    {
        std::lock_guard lock(state->mutex);
        state->scheduleLocked(addSaturating(state->origin, interval));
    }
    return TimerSource(std::move(state));
}

void TimerSource::cancel() const {
    if (!state_) return;
    ScheduledCall pending;
    {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
        pending = std::move(state_->pending);
        state_->pending = ScheduledCall();
    }
    pending.cancel();
}

bool TimerSource::isCancelled() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

std::uint64_t TimerSource::fireCount() const { return state_ ? state_->fires.load() : 0; }

}  // namespace orvane::platform::dispatch
