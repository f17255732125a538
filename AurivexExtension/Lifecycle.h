#pragma once
// The serial queue on which every request that changes surfaces runs (acquire, update,
// invalidate, choice removal and selection), so that they see each other's effects in the
// order the host sent them, whichever connection they came on.

#include "platform/dispatch/DispatchQueue.h"

namespace orvane::ext::Lifecycle {

inline constexpr const char* kQueueLabel = "com.quorlane.orvane.wallpaper.lifecycle";

const platform::dispatch::DispatchQueue& queue();

}  // namespace orvane::ext::Lifecycle
