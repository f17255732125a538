/*
 * Keeps virtual time, a map of pending timers and a deque of ready work, and runs them on the
 * thread that drives the clock. A timer that fires hands its callback to a queue, whose runner
 * puts it in `ready`, where runOne() picks it up. runThrough() alternates the two and is the
 * shared path of advance(), advanceTo(), sleepFor() and runUntilIdle(); a sync call drives through
 * postAndWait() instead. `driving` admits one running thread at a time, while `mutex` covers the
 * data and is released before work runs.
 */
#include "platform/dispatch/ManualClock.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/WorkRunner.h"

#include "common/ThreadSafety.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace orvane::platform::dispatch {

namespace {
using TimerKey = std::pair<TimePoint, std::uint64_t>;  // deadline, then scheduling order
}

// Shared with the runners, so a queue that outlives its clock can still post. A pending timer
// holds its queue, whose runner holds this Impl; close() breaks that cycle by dropping the timers.
struct ManualClock::Impl {
    struct ReadyWork {
        std::uint64_t order;
        // Compared to tell whose work this is, never dereferenced.
        const WorkRunner* runner;
        std::function<void()> work;
    };

    // Marks the thread as running the clock's work, so advance() from inside it is caught.
    class WorkScope {
    public:
        // A depth, not a flag, because sync calls nest: when the inner work ends, the outer is
        // still running and advance() must stay refused.
        explicit WorkScope(Impl& impl) ORVANE_REQUIRES(impl.driving) : impl_(impl) { ++impl_.workDepth; }
        ~WorkScope() { --impl_.workDepth; }
        WorkScope(const WorkScope&) = delete;
        WorkScope& operator=(const WorkScope&) = delete;

    private:
        Impl& impl_;
    };

    struct Call final : detail::ScheduledCallState {
        void releaseTimer() override {
            const auto clock = impl.lock();
            if (!clock) return;
            std::function<void()> dropped;  // destroyed after the lock is released
            MutexLock lock(clock->mutex);
            // A timer that has fired is no longer in the map, so a late cancel finds nothing to
            // drop here.
            if (auto it = clock->timers.find(key); it != clock->timers.end()) {
                dropped = std::move(it->second);
                clock->timers.erase(it);
            }
        }

        // Weak, because the timer map holds the callback that holds this call.
        std::weak_ptr<Impl> impl;
        TimerKey key;
    };

    class Runner final : public WorkRunner {
    public:
        explicit Runner(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

        void post(std::function<void()> work) override { impl_->post(this, std::move(work)); }

        // What was submitted to this runner before runs first, then `work`, all on this thread.
        void postAndWait(std::function<void()> work) override {
            // Waits while another thread drives; a sync made from the clock's own work passes,
            // since the lock is recursive.
            MutexLock drive(impl_->driving);
            // Fixes the cut-off before anything runs. With this runner's items 3 and 5 ready and 6
            // the next number, 3 and 5 run first; whatever they post gets 6 or more and stays
            // queued behind `work`.
            const std::uint64_t before = impl_->readyOrderNow();
            while (impl_->runOne(this, before)) {
            }
            WorkScope scope(*impl_);
            work();
        }

    private:
        std::shared_ptr<Impl> impl_;
    };

    void post(const WorkRunner* runner, std::function<void()> work) {
        MutexLock lock(mutex);
        // A closed clock drops `work`, which is destroyed after the lock is released.
        if (!closed) ready.push_back(ReadyWork{nextReadyOrder++, runner, std::move(work)});
    }

    std::uint64_t readyOrderNow() const {
        MutexLock lock(mutex);
        return nextReadyOrder;
    }

    // Runs the oldest ready item (of `only`, when given, and older than `before`).
    bool runOne(const WorkRunner* only = nullptr, std::uint64_t before = std::numeric_limits<std::uint64_t>::max())
        ORVANE_REQUIRES(driving) {
        std::function<void()> work;
        {
            MutexLock lock(mutex);
            auto it = std::find_if(ready.begin(), ready.end(), [&](const ReadyWork& r) {
                return (only == nullptr || r.runner == only) && r.order < before;
            });
            if (it == ready.end()) return false;
            // Moved out so that the work runs without `mutex`, which it needs in order to post or
            // schedule.
            work = std::move(it->work);
            ready.erase(it);
        }
        WorkScope scope(*this);
        work();
        return true;
    }

    std::size_t runReady() ORVANE_REQUIRES(driving) {
        std::size_t count = 0;
        while (runOne()) ++count;
        return count;
    }

    std::size_t runThrough(TimePoint target) {
        MutexLock drive(driving);
        // The recursive lock lets the driving thread in a second time, so only the depth reveals a
        // nested advance. It is read after locking because `driving` guards it.
        if (workDepth > 0) throw std::logic_error("ManualClock: advance or runUntilIdle from work that the clock runs");
        std::size_t count = runReady();
        for (;;) {
            std::function<void()> fire;
            {
                MutexLock lock(mutex);
                // The first key has the earliest deadline, and one equal to the target still
                // fires.
                if (timers.empty() || timers.begin()->first.first > target) break;
                auto node = timers.extract(timers.begin());
                // Time moves before the callback runs, so the callback sees its own deadline. A
                // deadline already past, say 40 when now is 100, leaves now at 100.
                now = std::max(now, node.key().first);
                fire = std::move(node.mapped());
            }
            fire();
            // Drained before the next timer is chosen. Going from 0 to 10 with timers at 5 and 10,
            // work run at 5 may schedule one at 8, and that fires before the one at 10.
            count += runReady();
        }
        MutexLock lock(mutex);
        // Covers the stretch after the last timer; a target earlier than now changes nothing.
        now = std::max(now, target);
        return count;
    }

    void close() {
        std::map<TimerKey, std::function<void()>> droppedTimers;
        std::deque<ReadyWork> droppedWork;
        MutexLock lock(mutex);
        // Set under the same lock as the swaps, so no post or schedule can slip in after the
        // containers are emptied.
        closed = true;
        droppedTimers.swap(timers);
        droppedWork.swap(ready);
        // Destroyed after the lock is released (reverse order of declaration): their captures
        // may post again, which a closed clock ignores.
    }

    mutable Mutex mutex;
    TimePoint now ORVANE_GUARDED_BY(mutex);
    std::uint64_t nextTimerOrder ORVANE_GUARDED_BY(mutex) = 0;
    std::uint64_t nextReadyOrder ORVANE_GUARDED_BY(mutex) = 0;
    std::map<TimerKey, std::function<void()>> timers ORVANE_GUARDED_BY(mutex);
    std::deque<ReadyWork> ready ORVANE_GUARDED_BY(mutex);
    bool closed ORVANE_GUARDED_BY(mutex) = false;

    // Held by the thread that runs the clock's work: one driver at a time, and the driver may
    // re-enter through sync().
    RecursiveMutex driving;
    int workDepth ORVANE_GUARDED_BY(driving) = 0;
};

ManualClock::ManualClock(TimePoint start) : impl_(std::make_shared<Impl>()) { impl_->now = start; }

ManualClock::~ManualClock() { impl_->close(); }

TimePoint ManualClock::now() const {
    MutexLock lock(impl_->mutex);
    return impl_->now;
}

ScheduledCall ManualClock::schedule(TimePoint deadline, const DispatchQueue& queue, std::function<void()> callback) {
    auto state = std::make_shared<Impl::Call>();
    state->impl = impl_;
    std::function<void()> fire = [state, queue, callback = std::move(callback)]() mutable {
        deliver(state, queue, std::move(callback));
    };
    {
        MutexLock lock(impl_->mutex);
        if (!impl_->closed) {
            // The number orders equal deadlines by scheduling and keeps keys unique, so emplace()
            // cannot drop a second call for the same instant.
            state->key = TimerKey{deadline, impl_->nextTimerOrder++};
            impl_->timers.emplace(state->key, std::move(fire));
            return ScheduledCall(state);
        }
    }
    // `fire` is destroyed after the lock is released.
    state->cancelled.store(true);
    // The handle of a call refused by a closed clock must not look pending, as no timer will ever
    // finish it.
    state->finished.store(true);
    return ScheduledCall(state);
}

void ManualClock::advance(Duration step) {
    if (step < Duration::zero()) throw std::invalid_argument("ManualClock::advance: time does not run backwards");
    advanceTo(addSaturating(now(), step));
}

void ManualClock::sleepFor(Duration duration) { advance(std::max(duration, Duration::zero())); }

void ManualClock::advanceTo(TimePoint target) { impl_->runThrough(target); }

// The target is the present, so timers already due fire as well, while later ones stay. The count
// covers queued items, not the timers.
std::size_t ManualClock::runUntilIdle() { return impl_->runThrough(now()); }

std::size_t ManualClock::pendingCallCount() const {
    MutexLock lock(impl_->mutex);
    return impl_->timers.size();
}

std::optional<TimePoint> ManualClock::nextDeadline() const {
    MutexLock lock(impl_->mutex);
    if (impl_->timers.empty()) return std::nullopt;
    return impl_->timers.begin()->first.first;
}

std::size_t ManualClock::readyCount() const {
    MutexLock lock(impl_->mutex);
    return impl_->ready.size();
}

std::shared_ptr<WorkRunner> ManualClock::makeSerialRunner() { return std::make_shared<Impl::Runner>(impl_); }

// One driving thread runs everything, so concurrent work needs nothing different.
std::shared_ptr<WorkRunner> ManualClock::makeConcurrentRunner() { return std::make_shared<Impl::Runner>(impl_); }

}  // namespace orvane::platform::dispatch
