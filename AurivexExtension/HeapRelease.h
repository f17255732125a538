#pragma once
// Gives the heap's free pages back to the system once the extension has been quiet for a
// moment after letting go of a lot of memory (a picker model's trees, a deep-paused renderer's
// decoder buffers). Walking the whole heap takes tens of milliseconds and leaves the next burst
// of work to fault its pages in afresh, so it is never done on a request's path: every ask
// pushes the release back, and a run of requests is followed by one release when it ends.

#include <functional>
#include <memory>
#include <optional>

#include "common/ThreadSafety.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/WorkItem.h"

namespace orvane::ext {

class HeapRelease {
public:
    // How long the extension stays quiet before its free pages go back.
    static constexpr platform::dispatch::Duration kQuietPeriod = std::chrono::seconds(1);

    // Releases with `release` on `queue` (whose clock times the quiet period).
    HeapRelease(platform::dispatch::DispatchQueue queue, std::function<void()> release);
    HeapRelease(const HeapRelease&) = delete;
    HeapRelease& operator=(const HeapRelease&) = delete;
    // A release still waiting never runs.
    ~HeapRelease();

    // The process's own, on the system clock, returning the heap with returnFreeHeapToSystem.
    static HeapRelease& shared();

    // Any thread. The release runs once kQuietPeriod has passed without another ask.
    void releaseWhenQuiet();

private:
    const platform::dispatch::DispatchQueue queue_;
    const std::function<void()> release_;
    Mutex lock_;
    std::optional<platform::dispatch::WorkItem> pending_ ORVANE_GUARDED_BY(lock_);
};

}  // namespace orvane::ext
