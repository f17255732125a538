/*
 * Asks the render server for a frame over an already connected socket by sending one 8-byte
 * number, waiting for the answer and returning the 8-byte frame counter it holds.
 */
#include "platform/graphics/SurfacePullChannel.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace orvane::platform::graphics::SurfacePullChannel {
namespace {

Error channelError(const std::string& what) { return Error{"SurfacePullChannel", 1, what}; }

}  // namespace

Result<std::uint64_t> pullFrame(const FileDescriptor& channel, std::chrono::milliseconds timeout) {
    if (!channel) return channelError("no pull channel");
    const std::uint64_t request = 1;
    if (send(channel.get(), &request, sizeof request, MSG_NOSIGNAL) != sizeof request) {
        return channelError(std::string("cannot ask for a frame: ") + std::strerror(errno));
    }
    pollfd wait{channel.get(), POLLIN, 0};
    int ready = 0;
    // Only an interrupted wait is repeated, with the full timeout again; a time-out or another
    // error leaves the loop.
    do {
        ready = poll(&wait, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return channelError("the render server did not answer in time");
    if (ready < 0) return channelError(std::string("cannot wait for a frame: ") + std::strerror(errno));
    std::uint64_t frame = 0;
    const ssize_t received = recv(channel.get(), &frame, sizeof frame, 0);
    // A closed peer also makes poll report the socket as ready, so the loss of the server shows up
    // here, as a read of 0 bytes.
    if (received == 0) return channelError("the render server closed the channel");
    if (received != sizeof frame) return channelError(std::string("cannot read the frame number: ") + std::strerror(errno));
    return frame;
}

}  // namespace orvane::platform::graphics::SurfacePullChannel
