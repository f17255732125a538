#pragma once
// The seam between queues and the threads that run them: a strand of the shared pool, the
// main thread's run loop, or whoever advances a manual clock. Used inside platform/dispatch only.

#include <functional>
#include <string_view>

namespace orvane::platform::dispatch {

class WorkRunner {
public:
    virtual ~WorkRunner() = default;

    // Queues `work` behind everything posted before it (for serial runners) and returns at once.
    virtual void post(std::function<void()> work) = 0;

    // Runs `work` after everything posted before it and returns once it has run.
    virtual void postAndWait(std::function<void()> work) = 0;
};

// Runs work whose exceptions nobody can catch (asynchronous work, tasks, timer handlers): an
// exception ends the process, as a crash would, after one line on stderr naming what it came
// from: `kind`, and `name` in quotes when there is one.
void runOrTerminate(std::string_view kind, std::string_view name, const std::function<void()>& work);

}  // namespace orvane::platform::dispatch
