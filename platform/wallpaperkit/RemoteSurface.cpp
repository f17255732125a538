/*
 * Gets a mapped surface either by asking the render server of the connected extension's process or
 * from descriptors already received, and pulls frames over the channel that came with it.
 */
#include "platform/wallpaperkit/RemoteSurface.h"

#include "platform/graphics/SurfaceChannel.h"

namespace orvane::platform::wallpaperkit {

Result<RemoteSurface> RemoteSurface::request(const ExtensionClient& client, std::uint32_t contextId,
                                             std::optional<graphics::PixelSize> pixelSize,
                                             std::chrono::milliseconds timeout) {
    const pid_t extension = client.connection().processIdentifier();
    // The server's name is built from the process id, so without a usable id there is nobody to
    // ask.
    if (extension <= 0) return Error{"RemoteSurface", 1, "the extension's process is not known"};
    auto endpoint = graphics::SurfaceChannel::requestSurface(graphics::SurfaceChannel::serverName(extension), contextId,
                                                             pixelSize, timeout);
    if (!endpoint) return endpoint.error();
    return adopt(endpoint->surface, std::move(endpoint->pullChannel));
}

Result<RemoteSurface> RemoteSurface::adopt(const FileDescriptor& surface, FileDescriptor pullChannel) {
    auto mapped = graphics::SharedSurface::map(surface);
    if (!mapped) return mapped.error();
    return RemoteSurface(std::move(*mapped), std::move(pullChannel));
}

Result<std::uint64_t> RemoteSurface::pull(std::chrono::milliseconds timeout) const {
    // Without a channel no server is asked: the answer is the current counter, and the timeout
    // goes unused.
    if (!canPull()) return surface_->frameCounter();
    return graphics::SurfaceChannel::pullFrame(pullChannel_, timeout);
}

}  // namespace orvane::platform::wallpaperkit
