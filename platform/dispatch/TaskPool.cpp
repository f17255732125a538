#include "platform/dispatch/TaskPool.h"

#include "platform/dispatch/SystemClock.h"
#include "platform/dispatch/WorkRunner.h"

#include <stdexcept>
#include <utility>

namespace orvane::platform::dispatch {

const TaskPool& TaskPool::shared() {
    // Never destroyed: tasks may start more tasks while static objects are destroyed at exit.
    static const auto* pool = new TaskPool(SystemClock::shared());
    return *pool;
}

TaskPool::TaskPool(const std::shared_ptr<Clock>& clock) {
    if (!clock) throw std::invalid_argument("TaskPool needs a clock");
    runner_ = clock->makeConcurrentRunner();
}

void TaskPool::run(std::function<void()> task) const {
    runner_->post([task = std::move(task)] { runOrTerminate("asynchronous task", {}, task); });
}

}  // namespace orvane::platform::dispatch
