#pragma once
// The real monotonic clock. It also owns the threads that run every queue and task of the
// process: one pool for queues and timers, a separate one for tasks, so that long tasks
// (decoding, file work) never hold up a queue or a timer. The pools start with the first
// queue, task or timer, so a program that only reads the time or sleeps starts no thread.

#include "platform/dispatch/Clock.h"

#include <memory>
#include <mutex>

namespace orvane::platform::dispatch {

class SystemClock final : public Clock {
public:
    // Created on first use and never destroyed: pool threads run until the process ends.
    static const std::shared_ptr<SystemClock>& shared();

    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    TimePoint now() const override;
    ScheduledCall schedule(TimePoint deadline, const DispatchQueue& queue, std::function<void()> callback) override;
    void sleepFor(Duration duration) override;

private:
    SystemClock();
    std::shared_ptr<WorkRunner> makeSerialRunner() override;
    std::shared_ptr<WorkRunner> makeConcurrentRunner() override;

    struct Impl;
    Impl& pools();

    std::once_flag poolsStarted_;
    std::unique_ptr<Impl> impl_;  // set once, by pools()
};

}  // namespace orvane::platform::dispatch
