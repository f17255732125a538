/*
 * Makes serial queues under one label: queue() builds a single instance through makeQueue() on
 * first use, while each direct makeQueue() call builds another.
 */
#include "AurivexExtension/Lifecycle.h"

#include "platform/dispatch/SystemClock.h"

namespace orvane::ext::Lifecycle {

const platform::dispatch::DispatchQueue& queue() {
    // Allocated once and never deleted, so the reference stays valid during process exit.
    static const auto* const instance =
        new platform::dispatch::DispatchQueue(makeQueue(platform::dispatch::SystemClock::shared()));
    return *instance;
}

platform::dispatch::DispatchQueue makeQueue(const std::shared_ptr<platform::dispatch::Clock>& clock) {
    return platform::dispatch::DispatchQueue(kQueueLabel, clock);
}

}  // namespace orvane::ext::Lifecycle
