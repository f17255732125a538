#pragma once
// A one-time signal that lets a thread wait for work it handed to another thread.

#include <condition_variable>
#include <mutex>

namespace orvane::platform::dispatch {

class Completion {
public:
    void signal() {
        std::lock_guard lock(mutex_);
        done_ = true;
        // Notified under the lock: the waiter owns this object and may destroy it as soon as
        // it sees done_.
        changed_.notify_all();
    }

    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;  // guarded by mutex_
};

}  // namespace orvane::platform::dispatch
