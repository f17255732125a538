#pragma once
// A serial runner with a thread of its own, which runs nothing but the work posted to it. Used
// inside platform/dispatch only (DispatchQueue::withOwnThread).

#include "platform/dispatch/WorkRunner.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
    struct Shared {
        std::mutex mutex;
        std::condition_variable posted;
        std::deque<std::function<void()>> work;  // guarded by mutex
        bool stopping = false;                   // guarded by mutex
    };
    static void run(const std::shared_ptr<Shared>& shared);

    // Shared with the thread, which may outlive the runner when the runner goes from it.
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace orvane::platform::dispatch
