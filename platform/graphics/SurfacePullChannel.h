#pragma once
// The host's side of a surface's pull channel: one request asks the render server for a frame
// now; its answer is the surface's frame counter after the server composited (unchanged when
// nothing had changed). One request in flight per channel.

#include "common/FileDescriptor.h"
#include "common/Result.h"

#include <chrono>
#include <cstdint>

namespace orvane::platform::graphics::SurfacePullChannel {

// Fails when the server closed the channel (context invalidated or process gone) or did not
// answer within `timeout`.
Result<std::uint64_t> pullFrame(const FileDescriptor& channel, std::chrono::milliseconds timeout);

}  // namespace orvane::platform::graphics::SurfacePullChannel
