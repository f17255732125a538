#pragma once
// The host's view of a surface the extension draws: the shared surface mapped read-only and,
// for a remote context's surface, the pull channel on which the host asks for each frame it is
// about to show.
//
// A remote context's surface comes from the render server of the process that made the
// context: the host names the extension it is connected to, and the surface's memfd travels to
// it with SCM_RIGHTS on the render server's socket, which then serves as the pull channel.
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

class RemoteSurface {
public:
    // The surface of `contextId`, made by the process at the other end of `client`.
    static Result<RemoteSurface> request(const ExtensionClient& client, std::uint32_t contextId,
                                         std::optional<graphics::PixelSize> pixelSize = std::nullopt,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // From descriptors received otherwise; a surface without a pull channel (a snapshot) is read
    // as it is.
    static Result<RemoteSurface> adopt(const FileDescriptor& surface, FileDescriptor pullChannel = {});

    const graphics::SharedSurface& surface() const { return *surface_; }
    // The mapping itself, for readers that outlive this view (a window showing its frames).
    std::shared_ptr<const graphics::SharedSurface> sharedSurface() const { return surface_; }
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
