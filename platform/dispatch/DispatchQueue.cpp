#include "platform/dispatch/DispatchQueue.h"

#include "platform/dispatch/MainRunLoop.h"
#include "platform/dispatch/SystemClock.h"
#include "platform/dispatch/ThreadRunner.h"
#include "platform/dispatch/WorkRunner.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace orvane::platform::dispatch {

struct DispatchQueue::Core {
    std::string label;
    // Weak: a manual clock's pending work holds its queues, so a strong link back would keep a
    // finished test's clock alive forever. The system clock lives as long as the process.
    std::weak_ptr<Clock> clock;
    std::shared_ptr<WorkRunner> runner;
};

namespace {

// The queues whose work the current thread is running, innermost first. A sync call links the
// frame it runs in to its caller's frames (the caller is blocked meanwhile, so they stay valid);
// that is how a sync that would come back to a queue already waiting is caught.
struct RunningFrame {
    const void* queue;
    const RunningFrame* caller;
};
thread_local const RunningFrame* currentFrame = nullptr;

class FrameScope {
public:
    FrameScope(const void* queue, const RunningFrame* caller) : frame_{queue, caller}, saved_(currentFrame) {
        currentFrame = &frame_;
    }
    ~FrameScope() { currentFrame = saved_; }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

private:
    RunningFrame frame_;
    const RunningFrame* saved_;
};

bool isRunning(const void* queue) {
    for (const RunningFrame* f = currentFrame; f != nullptr; f = f->caller) {
        if (f->queue == queue) return true;
    }
    return false;
}

}  // namespace

DispatchQueue::DispatchQueue(std::string label) : DispatchQueue(std::move(label), SystemClock::shared()) {}

DispatchQueue::DispatchQueue(std::string label, const std::shared_ptr<Clock>& clock) {
    if (!clock) throw std::invalid_argument("DispatchQueue \"" + label + "\" needs a clock");
    core_ = std::make_shared<Core>(Core{std::move(label), clock, clock->makeSerialRunner()});
}

const DispatchQueue& DispatchQueue::main() {
    // Never destroyed, like the clock and the run loop: pool threads may still post to it while
    // static objects are destroyed at exit.
    static const auto* queue =
        new DispatchQueue(std::make_shared<Core>(Core{"main", SystemClock::shared(), MainRunLoop::shared()}));
    return *queue;
}

DispatchQueue DispatchQueue::withOwnThread(std::string label) {
    return DispatchQueue(std::make_shared<Core>(Core{std::move(label), SystemClock::shared(), std::make_shared<ThreadRunner>()}));
}

const std::string& DispatchQueue::label() const { return core_->label; }

std::shared_ptr<Clock> DispatchQueue::clock() const { return core_->clock.lock(); }

void DispatchQueue::async(std::function<void()> work) const {
    core_->runner->post([core = core_, work = std::move(work)] {
        FrameScope frame(core.get(), nullptr);
        runOrTerminate("work on queue", core->label, work);
    });
}

void DispatchQueue::async(const WorkItem& item) const {
    async([item] { item.runUnlessCancelled(); });
}

void DispatchQueue::asyncAfter(Duration delay, const WorkItem& item) const {
    const auto clock = core_->clock.lock();
    if (!clock) throw std::logic_error("asyncAfter on queue \"" + core_->label + "\" whose clock is gone");
    item.track(clock->schedule(addSaturating(clock->now(), delay), *this, [item] { item.runUnlessCancelled(); }));
}

void DispatchQueue::asyncAfter(Duration delay, std::function<void()> work) const {
    asyncAfter(delay, WorkItem(std::move(work)));
}

void DispatchQueue::syncRun(const std::function<void()>& work) const {
    if (isCurrent()) {
        throw std::logic_error("DispatchQueue::sync on queue \"" + core_->label +
                               "\" from work already running on it would wait for itself forever");
    }
    const RunningFrame* caller = currentFrame;
    std::exception_ptr failure;
    core_->runner->postAndWait([this, caller, &work, &failure] {
        FrameScope frame(core_.get(), caller);
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
}

bool DispatchQueue::isCurrent() const { return isRunning(core_.get()); }

void DispatchQueue::assertCurrent() const {
    if (isCurrent()) return;
    std::fprintf(stderr, "[dispatch] expected to run on queue \"%s\"\n", core_->label.c_str());
    std::abort();
}

}  // namespace orvane::platform::dispatch
