#pragma once
// The host's view of a surface the extension draws: the shared surface mapped read-only and,
// for a remote context's surface, the pull channel on which the host asks for each frame it is
// about to show.
//
// A remote context's surface travels on the extension connection: the host asks with the
// request named by kContextSurfaceSelector (context id, optional pixel size), which the
// extension's end of every connection answers itself from its process's render server, before
// the exported protocol sees any request; the reply carries the two descriptors.
//
// Threads: one user at a time per RemoteSurface (a host's display loop).

#include "common/FileDescriptor.h"
#include "common/Result.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/SharedSurface.h"
#include "platform/wallpaperkit/ExtensionClient.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace orvane::platform::wallpaperkit {

// Arguments: the context id (uint32) and the wanted pixel size (a size, or null for the root
// layer's own). Reply: the surface descriptor and the pull channel descriptor, or an error.
inline constexpr const char* kContextSurfaceSelector = "contextSurfaceWithId:pixelSize:reply:";

class RemoteSurface {
public:
    static Result<RemoteSurface> request(const ExtensionClient& client, std::uint32_t contextId,
                                         std::optional<graphics::PixelSize> pixelSize = std::nullopt,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // From descriptors received otherwise; a surface without a pull channel (a snapshot) is read
    // as it is.
    static Result<RemoteSurface> adopt(const FileDescriptor& surface, FileDescriptor pullChannel = {});

    const graphics::SharedSurface& surface() const { return *surface_; }
    graphics::PixelSize size() const { return surface_->size(); }
    bool canPull() const { return pullChannel_.valid(); }

    // Asks for a frame now and returns the frame counter once the server has composited.
    Result<std::uint64_t> pull(std::chrono::milliseconds timeout = std::chrono::seconds(1)) const;
    // The latest published frame, without asking for a new one.
    Result<graphics::Image> copyFrame(std::uint64_t* frameNumber = nullptr) const {
        return surface_->copyLatestFrame(frameNumber);
    }

private:
    RemoteSurface(std::shared_ptr<graphics::SharedSurface> surface, FileDescriptor pullChannel)
        : surface_(std::move(surface)), pullChannel_(std::move(pullChannel)) {}

    std::shared_ptr<graphics::SharedSurface> surface_;
    FileDescriptor pullChannel_;
};

}  // namespace orvane::platform::wallpaperkit
