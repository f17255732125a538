/*
 * Carries a scheduled callback to its queue and lets it be cancelled through state shared with the
 * caller's handle.
 */
#include "platform/dispatch/Clock.h"

#include "platform/dispatch/DispatchQueue.h"

namespace orvane::platform::dispatch {

void ScheduledCall::cancel() const {
    if (!state_) return;
    // Set before the timer is released, so a delivery already under way can still see it.
    state_->cancelled.store(true);
    state_->releaseTimer();
    state_->finished.store(true);
}

bool ScheduledCall::isCancelled() const { return state_ && state_->cancelled.load(); }

// A handle without state counts as finished, yet not as cancelled.
bool ScheduledCall::isFinished() const { return !state_ || state_->finished.load(); }

void Clock::deliver(const std::shared_ptr<detail::ScheduledCallState>& state, const DispatchQueue& queue,
                    std::function<void()> callback) {
    if (state->cancelled.load()) {
        state->finished.store(true);
        return;
    }
    queue.async([state, callback = std::move(callback)] {
        // Read again because a cancel may arrive while the block waits in the queue.
        if (!state->cancelled.load()) callback();
        state->finished.store(true);
    });
}

}  // namespace orvane::platform::dispatch
