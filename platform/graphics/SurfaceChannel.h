#pragma once
// The host's side of the render server: asking for a context's surface and pulling frames.
//
// A host connects to the render server of the process that made the context (a Unix socket in
// the abstract namespace, named after that process; only processes of the same user are
// served), sends the context id and the pixel size it wants, and receives the surface's memfd
// with SCM_RIGHTS. The same socket is then the surface's pull channel: each request makes the
// server composite if anything changed and answers with the surface's frame counter. One
// request in flight per channel.

#include "common/FileDescriptor.h"
#include "common/Result.h"
#include "platform/graphics/PixelSize.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::platform::graphics {

struct SurfaceEndpoint {
    FileDescriptor surface;
    FileDescriptor pullChannel;
};

namespace SurfaceChannel {

// The socket name of the render server of process `pid` (RenderServer::shared() of that process).
std::string serverName(pid_t pid);

// The surface of `contextId` from the render server named `server`; `pixelSize` when the
// surface is made now (otherwise the root layer's own size).
Result<SurfaceEndpoint> requestSurface(const std::string& server, std::uint32_t contextId,
                                       std::optional<PixelSize> pixelSize, std::chrono::milliseconds timeout);

// The error code of a pull whose channel the server closed: the context was invalidated or its
// process went, so the surface will never change again.
inline constexpr int kChannelClosed = 2;

// Fails when the server closed the channel (code kChannelClosed) or did not answer within
// `timeout`.
Result<std::uint64_t> pullFrame(const FileDescriptor& channel, std::chrono::milliseconds timeout);

}  // namespace SurfaceChannel
}  // namespace orvane::platform::graphics
