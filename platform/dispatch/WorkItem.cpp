#include "platform/dispatch/WorkItem.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orvane::platform::dispatch {

struct WorkItem::State {
    explicit State(std::function<void()> b) : body(std::move(b)) {}

    const std::function<void()> body;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<ScheduledCall> pendingCalls;  // guarded by mutex
};

WorkItem::WorkItem(std::function<void()> body) {
    if (!body) throw std::invalid_argument("WorkItem needs a body");
    state_ = std::make_shared<State>(std::move(body));
}

void WorkItem::cancel() const {
    state_->cancelled.store(true);
    std::vector<ScheduledCall> calls;
    {
        std::lock_guard lock(state_->mutex);
        calls.swap(state_->pendingCalls);
    }
    for (const auto& call : calls) call.cancel();
}

bool WorkItem::isCancelled() const { return state_->cancelled.load(); }

void WorkItem::runUnlessCancelled() const {
    if (state_->cancelled.load()) return;
    state_->body();
}

void WorkItem::track(ScheduledCall call) const {
    {
        std::lock_guard lock(state_->mutex);
        // An item submitted again and again must not collect the handles of runs long gone.
        std::erase_if(state_->pendingCalls, [](const ScheduledCall& c) { return c.isFinished(); });
        state_->pendingCalls.push_back(call);
    }
    // A cancel that raced with this submission swapped the list out before the call was in it.
    if (state_->cancelled.load()) call.cancel();
}

}  // namespace orvane::platform::dispatch
