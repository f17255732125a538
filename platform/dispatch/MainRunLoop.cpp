#include "platform/dispatch/MainRunLoop.h"

#include "platform/dispatch/Completion.h"

#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace orvane::platform::dispatch {

namespace {
bool isProcessMainThread() { return gettid() == getpid(); }
}  // namespace

void runMainQueue() { MainRunLoop::shared()->run(); }

void stopMainQueue() { MainRunLoop::shared()->stop(); }

const std::shared_ptr<MainRunLoop>& MainRunLoop::shared() {
    // Never destroyed: work may reach the main queue from pool threads during exit.
    static const auto* loop = new std::shared_ptr<MainRunLoop>(std::make_shared<MainRunLoop>());
    return *loop;
}

void MainRunLoop::run() {
    std::unique_lock lock(mutex_);
    if (running_) throw std::logic_error("runMainQueue: the main queue is already running");
    running_ = true;
    for (;;) {
        wake_.wait(lock, [this] { return stopRequested_ || !queue_.empty(); });
        if (stopRequested_) break;
        auto work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work();
        // Destroy what the work captured before taking the lock: destructors may post again.
        work = nullptr;
        lock.lock();
    }
    stopRequested_ = false;
    running_ = false;
}

void MainRunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
}

void MainRunLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_all();
}

void MainRunLoop::postAndWait(std::function<void()> work) {
    Completion done;
    {
        std::lock_guard lock(mutex_);
        // The main thread waiting for its own loop before starting it would wait forever.
        if (!running_ && isProcessMainThread()) {
            throw std::logic_error("DispatchQueue::sync on queue \"main\" from the main thread before runMainQueue() "
                                   "would wait for itself forever");
        }
        queue_.push_back([&work, &done] {
            work();
            done.signal();
        });
    }
    wake_.notify_all();
    done.wait();
}

}  // namespace orvane::platform::dispatch
