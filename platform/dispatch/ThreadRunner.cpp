#include "platform/dispatch/ThreadRunner.h"

#include "platform/dispatch/Completion.h"

#include <utility>

namespace orvane::platform::dispatch {

ThreadRunner::ThreadRunner() : shared_(std::make_shared<Shared>()) {
    thread_ = std::thread([shared = shared_] { run(shared); });
}

ThreadRunner::~ThreadRunner() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->posted.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void ThreadRunner::run(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(shared->mutex);
            shared->posted.wait(lock, [&] { return shared->stopping || !shared->work.empty(); });
            if (shared->work.empty()) return;
            next = std::move(shared->work.front());
            shared->work.pop_front();
        }
        next();
    }
}

void ThreadRunner::post(std::function<void()> work) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->work.push_back(std::move(work));
    }
    shared_->posted.notify_one();
}

void ThreadRunner::postAndWait(std::function<void()> work) {
    Completion done;
    post([&work, &done] {
        work();
        done.signal();
    });
    done.wait();
}

}  // namespace orvane::platform::dispatch
