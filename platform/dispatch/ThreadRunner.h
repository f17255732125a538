#pragma once
// A serial runner with a thread of its own, which runs nothing but the work posted to it. Used
// inside platform/dispatch only (DispatchQueue::withOwnThread).

#include "platform/dispatch/WorkRunner.h"

#include <functional>
#include <memory>
#include <thread>

namespace orvane::platform::dispatch {

class ThreadRunner final : public WorkRunner {
public:
    ThreadRunner();
    // Lets the thread finish what was posted, then ends it; from the runner's own thread (its
    // last work dropped the last handle) the thread ends by itself after that work.
    ~ThreadRunner() override;
    ThreadRunner(const ThreadRunner&) = delete;
    ThreadRunner& operator=(const ThreadRunner&) = delete;

    void post(std::function<void()> work) override;
    void postAndWait(std::function<void()> work) override;

private:
    // What the thread runs, shared with it: the thread may outlive the runner when the runner
    // goes from it.
    struct Loop;
    std::shared_ptr<Loop> loop_;
    std::thread thread_;
};

}  // namespace orvane::platform::dispatch
