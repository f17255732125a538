#pragma once
// The serial queue on which every request that changes surfaces runs (acquire, update,
// invalidate, choice removal and selection), so that they see each other's effects in the
// order the host sent them, whichever connection they came on; and the table of pending
// teardowns, touched only from that queue. Delayed work (the teardown grace) runs on the
// queue's clock.

#include <chrono>
#include <memory>
#include <unordered_map>

#include "AurivexExtension/WallpaperState.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/WorkItem.h"

namespace orvane::ext::Lifecycle {

inline constexpr const char* kQueueLabel = "com.quorlane.orvane.wallpaper.lifecycle";
inline constexpr std::chrono::seconds kTeardownGrace{15};

// The process's lifecycle queue, on the system clock.
const platform::dispatch::DispatchQueue& queue();
// A lifecycle queue on `clock`, for handlers that run in virtual time.
platform::dispatch::DispatchQueue makeQueue(const std::shared_ptr<platform::dispatch::Clock>& clock);

// At most one pending teardown per surface: an invalidated surface goes when its grace runs
// out, unless an acquire of it cancels the teardown first. Every call, and every teardown,
// runs on the lifecycle queue, so a cancelled teardown never runs after cancel() returns.
class Teardowns {
public:
    Teardowns(platform::dispatch::DispatchQueue queue, WallpaperState& registry)
        : queue_(std::move(queue)), registry_(registry) {}
    Teardowns(const Teardowns&) = delete;
    Teardowns& operator=(const Teardowns&) = delete;

    // The process's table, on the process's lifecycle queue and registry.
    static Teardowns& shared();

    // Replaces any pending teardown of the key with one due in kTeardownGrace.
    void schedule(const DisplayKey& key);
    // Logs when a pending teardown was cancelled.
    void cancel(const DisplayKey& key);
    bool isPending(const DisplayKey& key) const;

private:
    platform::dispatch::DispatchQueue queue_;
    WallpaperState& registry_;
    std::unordered_map<DisplayKey, platform::dispatch::WorkItem, DisplayKeyHash> pending_;  // queue
};

}  // namespace orvane::ext::Lifecycle
