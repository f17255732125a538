#pragma once
// A serial queue: work submitted to it runs one item at a time, in submission order, never two
// at once. Copies are handles to the same queue; pending work keeps the queue alive.

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/WorkItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace orvane::platform::dispatch {

class DispatchQueue {
public:
    // On the system clock: work runs on a strand of the shared dispatch pool.
    explicit DispatchQueue(std::string label);
    // On `clock`: a ManualClock runs the queue's work on the thread that advances it.
    DispatchQueue(std::string label, const std::shared_ptr<Clock>& clock);

    // The queue of the process's main thread; its work runs inside runMainQueue().
    static const DispatchQueue& main();
    // On the system clock, with a thread of its own that runs nothing but this queue's work:
    // for large work that is cheaper where its thread's state is still warm from the last run
    // (the heap arena its memory comes from, scratch buffers kept per thread), which the
    // shared pool, handing work to whichever thread is free, never promises. The thread ends
    // once the queue and its pending work are gone.
    static DispatchQueue withOwnThread(std::string label);

    const std::string& label() const;
    // Null only when the queue's manual clock has been destroyed.
    std::shared_ptr<Clock> clock() const;

    void async(std::function<void()> work) const;
    void async(const WorkItem& item) const;

    // Runs `item` on this queue once `delay` has passed on the queue's clock, unless it is
    // cancelled first.
    void asyncAfter(Duration delay, const WorkItem& item) const;
    void asyncAfter(Duration delay, std::function<void()> work) const;

    // Runs `work` on this queue after everything submitted before it, waits for it and returns
    // its result; an exception out of `work` comes back to the caller. Called from work that is
    // running on this queue (directly or through nested sync calls) it would wait for itself
    // forever, so it throws std::logic_error naming the queue instead.
    template <typename F>
    std::invoke_result_t<F&> sync(F&& work) const;

    // True while the calling thread runs work of this queue, including inside a sync call made
    // from that work to another queue.
    bool isCurrent() const;
    // Ends the process with a message naming the queue when not isCurrent().
    void assertCurrent() const;

    friend bool operator==(const DispatchQueue& a, const DispatchQueue& b) { return a.core_ == b.core_; }

private:
    struct Core;
    explicit DispatchQueue(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    void syncRun(const std::function<void()>& work) const;

    std::shared_ptr<Core> core_;
};

template <typename F>
std::invoke_result_t<F&> DispatchQueue::sync(F&& work) const {
    using Result = std::invoke_result_t<F&>;
    static_assert(!std::is_reference_v<Result>, "sync returns values; a reference would escape the queue");
    if constexpr (std::is_void_v<Result>) {
        syncRun([&work] { work(); });
    } else {
        std::optional<Result> result;
        syncRun([&work, &result] { result.emplace(work()); });
        return std::move(*result);
    }
}

}  // namespace orvane::platform::dispatch
