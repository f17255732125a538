#include "AurivexExtension/Lifecycle.h"

#include <string>

#include "AurivexExtension/Logging.h"
#include "platform/dispatch/SystemClock.h"

namespace orvane::ext::Lifecycle {

const platform::dispatch::DispatchQueue& queue() {
    static const auto* const instance =
        new platform::dispatch::DispatchQueue(makeQueue(platform::dispatch::SystemClock::shared()));
    return *instance;
}

platform::dispatch::DispatchQueue makeQueue(const std::shared_ptr<platform::dispatch::Clock>& clock) {
    return platform::dispatch::DispatchQueue(kQueueLabel, clock);
}

Teardowns& Teardowns::shared() {
    static auto* const instance = new Teardowns(queue(), WallpaperState::shared());
    return *instance;
}

void Teardowns::schedule(const DisplayKey& key) {
    queue_.assertCurrent();
    if (auto earlier = pending_.find(key); earlier != pending_.end()) earlier->second.cancel();
    platform::dispatch::WorkItem item([this, key] {
        pending_.erase(key);
        const bool removed = registry_.tearDownContext(key);
        extensionLog("  [teardown] grace fired for display " + std::to_string(key.displayID) + " → " +
                     (removed ? "stopped renderer + invalidated CAContext" : "nothing to tear down"));
    });
    pending_.insert_or_assign(key, item);
    queue_.asyncAfter(kTeardownGrace, item);
}

void Teardowns::cancel(const DisplayKey& key) {
    queue_.assertCurrent();
    auto found = pending_.find(key);
    if (found == pending_.end()) return;
    found->second.cancel();
    pending_.erase(found);
    extensionLog("  [teardown] cancelled pending teardown for display " + std::to_string(key.displayID) +
                 " (re-acquired)");
}

bool Teardowns::isPending(const DisplayKey& key) const {
    queue_.assertCurrent();
    return pending_.contains(key);
}

}  // namespace orvane::ext::Lifecycle
