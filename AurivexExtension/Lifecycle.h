#pragma once
// The serial queue on which every request that changes surfaces runs (acquire, update,
// invalidate, choice removal and selection), so that they see each other's effects in the
// order the host sent them, whichever connection they came on. Its delayed work (the teardown
// grace) runs on the queue's clock.

#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace orvane::ext::Lifecycle {

inline constexpr const char* kQueueLabel = "com.quorlane.orvane.wallpaper.lifecycle";

// The process's lifecycle queue, on the system clock.
const platform::dispatch::DispatchQueue& queue();
// A lifecycle queue on `clock`, for handlers that run in virtual time.
platform::dispatch::DispatchQueue makeQueue(const std::shared_ptr<platform::dispatch::Clock>& clock);

}  // namespace orvane::ext::Lifecycle
