#pragma once
// The window server's stand-in: it owns the remote contexts of this process, gives each a
// shared surface, and composites a context's layer tree into that surface when a host pulls a
// frame, the way a display link pulls. Video frames are converted from the decoder's format
// and scaled only then. A surface nobody pulls costs no compositing, and a pull when nothing
// changed (no commit touching the tree, no new video frame, no running animation) costs a
// look at the tree and nothing more.
//
// A host gets a context's surface as two descriptors (SurfaceEndpoint): the memfd of the shared
// surface, mapped read-only, and its own pull channel, a socket on which each request makes the
// server composite if needed and answer with the surface's frame counter. A host in another
// process asks through the server's socket (SurfaceChannel speaks it); one in this process may
// call surfaceEndpoint. The server serves every channel on one thread of its own and composites
// there, one context at a time.
//
// Animations run on the server's clock (tests give it a ManualClock).

#include "common/FileDescriptor.h"
#include "common/PlistValue.h"
#include "common/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/graphics/PixelSize.h"
#include "platform/graphics/RemoteContext.h"
#include "platform/graphics/SharedSurface.h"
#include "platform/graphics/SurfaceChannel.h"

#include <string>

#include <cstdint>
#include <memory>
#include <optional>

namespace orvane::platform::graphics {

class RenderServerCore;

class RenderServer {
public:
    // The process's server, on the system clock: made on first use, never destroyed. Its socket
    // is SurfaceChannel::serverName(getpid()).
    static RenderServer& shared();

    // A server of its own (tests), with a socket name of its own.
    explicit RenderServer(std::shared_ptr<dispatch::Clock> clock);
    // Closes every pull channel and ends the serving thread.
    ~RenderServer();
    RenderServer(const RenderServer&) = delete;
    RenderServer& operator=(const RenderServer&) = delete;

    // Options as RemoteContext::remoteContextWithOptions takes them.
    std::shared_ptr<RemoteContext> createContext(const plist::Dictionary& options = {});
    // The context's surface (made now when it has none: the root layer's size in pixels, or
    // `size` when given) and a new pull channel for the caller. Fails for an unknown context or
    // one without a root layer.
    Result<SurfaceEndpoint> surfaceEndpoint(std::uint32_t contextId, std::optional<PixelSize> size = std::nullopt);

    // In-process pull, as a host's request on its channel does: composites now when anything
    // changed, returns the frame counter. Waits for a composition on the serving thread to end.
    Result<std::uint64_t> pull(std::uint32_t contextId);
    // The context's surface once made, for readers in this process.
    std::shared_ptr<SharedSurface> surface(std::uint32_t contextId) const;

    // How many times the context's tree was composited (not counting pulls that changed nothing).
    std::uint64_t compositionCount(std::uint32_t contextId) const;

    const std::shared_ptr<dispatch::Clock>& clock() const;
    // The name hosts in other processes connect to (abstract socket namespace).
    const std::string& socketName() const;

private:
    RenderServer(std::shared_ptr<dispatch::Clock> clock, std::string socketName);

    std::shared_ptr<RenderServerCore> core_;
};

}  // namespace orvane::platform::graphics
