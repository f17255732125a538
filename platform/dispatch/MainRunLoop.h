#pragma once
// The main thread's run loop: the work of DispatchQueue::main() runs here, on whichever thread
// calls runMainQueue() (the process's main thread, by convention).

#include "platform/dispatch/WorkRunner.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace orvane::platform::dispatch {

// Runs main-queue work on the calling thread until stopMainQueue() is called; work submitted
// before the call waits for it. A sync to the main queue made on the process's main thread while
// the loop is not running is refused with std::logic_error, as a sync on a queue's own work is. Throws std::logic_error when the loop is already running on
// another thread (two threads would break the queue's one-at-a-time promise).
void runMainQueue();
// Any thread, also from main-queue work: runMainQueue() returns once the item running now (if
// any) has finished. Work still queued stays for the next runMainQueue(). A stop requested while
// the loop is not running makes the next runMainQueue() return at once.
void stopMainQueue();

class MainRunLoop final : public WorkRunner {
public:
    static const std::shared_ptr<MainRunLoop>& shared();

    void run();
    void stop();

    void post(std::function<void()> work) override;
    void postAndWait(std::function<void()> work) override;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;  // guarded by mutex_
    bool stopRequested_ = false;               // guarded by mutex_
    bool running_ = false;                     // guarded by mutex_
};

}  // namespace orvane::platform::dispatch
