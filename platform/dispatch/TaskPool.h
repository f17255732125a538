#pragma once
// Asynchronous tasks: work with no queue of its own that may run beside other tasks (renderer
// creation, cache writes, snapshot and model building). Results go back to a queue by async.

#include "platform/dispatch/Clock.h"

#include <functional>
#include <memory>

namespace orvane::platform::dispatch {

class WorkRunner;

class TaskPool {
public:
    // The process's pool on the system clock, with its own threads apart from the queues'.
    static const TaskPool& shared();
    // A pool on `clock`; on a ManualClock its tasks run when the clock is advanced.
    explicit TaskPool(const std::shared_ptr<Clock>& clock);

    // An exception out of a task ends the process: nobody is there to catch it.
    void run(std::function<void()> task) const;

private:
    std::shared_ptr<WorkRunner> runner_;
};

}  // namespace orvane::platform::dispatch
