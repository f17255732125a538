#pragma once
// The real monotonic clock. It also owns the threads that run every queue and task of the
// process: one pool for queues and timers, a separate one for tasks, so that long tasks
// (decoding, file work) never hold up a queue or a timer.

#include "platform/dispatch/Clock.h"

#include <memory>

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

private:
    SystemClock();
    std::shared_ptr<WorkRunner> makeSerialRunner() override;
    std::shared_ptr<WorkRunner> makeConcurrentRunner() override;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::platform::dispatch
