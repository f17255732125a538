/*
 * Runs queues and timers on threads that share one io_context, and tasks on a separate thread
 * pool. Each runner turns a post into an asio::post on its strand or pool, and a sync call blocks
 * on a Completion until the posted work signals it. A scheduled call waits in an Asio timer, whose
 * handler passes the callback on to its queue. Runners and timers get their context through
 * pools(), which starts the threads on first use.
 */
#include "platform/dispatch/SystemClock.h"

#include "platform/dispatch/Completion.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/WorkRunner.h"

#include "common/ThreadSafety.h"

#include <asio.hpp>

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::platform::dispatch {

namespace {

// hardware_concurrency() may return 0 when the count is unknown; the minimum covers that.
// poolSize(8) gives 8 on 4 cores and 16 on 16.
unsigned poolSize(unsigned minimum) { return std::max(minimum, std::thread::hardware_concurrency()); }

template <typename Executor>
void postAndWaitOn(const Executor& executor, std::function<void()> work) {
    Completion done;
    // Capturing by reference works because this frame stays blocked until signal().
    asio::post(executor, [&work, &done] {
        work();
        done.signal();
    });
    done.wait();
}

// Each runner has its own strand: its work never overlaps, though any pool thread may run it, and
// separate queues can run in parallel.
class StrandRunner final : public WorkRunner {
public:
    explicit StrandRunner(asio::io_context& context) : strand_(asio::make_strand(context)) {}

    void post(std::function<void()> work) override { asio::post(strand_, std::move(work)); }
    void postAndWait(std::function<void()> work) override { postAndWaitOn(strand_, std::move(work)); }

private:
    asio::strand<asio::io_context::executor_type> strand_;
};

class PoolRunner final : public WorkRunner {
public:
    explicit PoolRunner(asio::thread_pool& pool) : pool_(pool) {}

    void post(std::function<void()> work) override { asio::post(pool_, std::move(work)); }
    void postAndWait(std::function<void()> work) override { postAndWaitOn(pool_.get_executor(), std::move(work)); }

private:
    asio::thread_pool& pool_;
};

// Asio timers are not safe to touch from two threads at once; the mutex serialises the
// scheduling thread's start with a cancel from anywhere.
struct SystemCall final : detail::ScheduledCallState {
    explicit SystemCall(asio::io_context& context) : timer(context) {}

    void releaseTimer() override {
        MutexLock lock(mutex);
        // A wait still pending ends with an error, which takes the handler's early return. If the
        // timer has already expired, this does nothing and the cancellation flag has to stop the
        // callback.
        timer.cancel();
    }

    Mutex mutex;
    asio::steady_timer timer ORVANE_GUARDED_BY(mutex);
};

}  // namespace

struct SystemClock::Impl {
    // The work guard keeps run() from returning while there is nothing to do. The threads start in
    // the body, once every member they could reach exists.
    Impl() : work(asio::make_work_guard(queues)), tasks(poolSize(4)) {
        const unsigned count = poolSize(8);
        threads.reserve(count);
        for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { queues.run(); });
    }

    // Queues, timers and the work they run. Sized above the core count so that work blocking in
    // a sync call to another queue does not starve the rest.
    asio::io_context queues;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> threads;
    // Asynchronous tasks.
    asio::thread_pool tasks;
};

const std::shared_ptr<SystemClock>& SystemClock::shared() {
    // Deliberately leaked: work may still run on pool threads while static objects are destroyed.
    static const auto* clock = new std::shared_ptr<SystemClock>(new SystemClock());
    return *clock;
}

SystemClock::SystemClock() = default;

SystemClock::Impl& SystemClock::pools() {
    // Threads that arrive together wait here until one of them has built the pools.
    std::call_once(poolsStarted_, [this] { impl_ = std::make_unique<Impl>(); });
    return *impl_;
}

SystemClock::~SystemClock() {
    if (!impl_) return;
    impl_->work.reset();
    // run() returns without working off what is still queued. The threads must then be joined,
    // since destroying a joinable std::thread terminates the process.
    impl_->queues.stop();
    for (auto& thread : impl_->threads) thread.join();
    impl_->tasks.join();
}

TimePoint SystemClock::now() const {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

void SystemClock::sleepFor(Duration duration) {
    if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
}

ScheduledCall SystemClock::schedule(TimePoint deadline, const DispatchQueue& queue, std::function<void()> callback) {
    auto state = std::make_shared<SystemCall>(pools().queues);
    {
        MutexLock lock(state->mutex);
        state->timer.expires_at(std::chrono::time_point_cast<asio::steady_timer::duration>(deadline));
        // The handler holds `state`, so the timer lives on even when the caller discards the
        // handle. A past deadline also completes through the handler, never inside this call.
        state->timer.async_wait([state, queue, callback = std::move(callback)](const asio::error_code& error) mutable {
            if (error) {
                state->finished.store(true);
                return;
            }
            deliver(state, queue, std::move(callback));
        });
    }
    return ScheduledCall(state);
}

std::shared_ptr<WorkRunner> SystemClock::makeSerialRunner() { return std::make_shared<StrandRunner>(pools().queues); }

std::shared_ptr<WorkRunner> SystemClock::makeConcurrentRunner() { return std::make_shared<PoolRunner>(pools().tasks); }

}  // namespace orvane::platform::dispatch
