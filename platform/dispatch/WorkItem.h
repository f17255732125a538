#pragma once
// A block of work that can be cancelled before it starts. Copies share one item, so the owner
// can keep a copy in a table and cancel it later from any thread.

#include "platform/dispatch/Clock.h"

#include <functional>
#include <memory>

namespace orvane::platform::dispatch {

class WorkItem {
public:
    explicit WorkItem(std::function<void()> body);

    // Any thread. Once this returns the body never starts again; a run already in progress
    // finishes. Cancelling from the queue the item was submitted to therefore guarantees that
    // it does not run at all. Pending timers of the item are dropped at once.
    void cancel() const;
    bool isCancelled() const;

    friend bool operator==(const WorkItem& a, const WorkItem& b) { return a.state_ == b.state_; }

private:
    friend class DispatchQueue;
    // Called on the queue: reads the cancel flag there, then runs the body.
    void runUnlessCancelled() const;
    // Remembers a delayed submission so that cancel() can drop its timer.
    void track(ScheduledCall call) const;

    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace orvane::platform::dispatch
