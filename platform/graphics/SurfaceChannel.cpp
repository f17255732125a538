/*
 * Fetches a surface's memfd from a render server and then asks that server for frames, all over
 * one sequenced-packet Unix socket. requestSurface connects, sends the context id and size, waits
 * for one reply and collects the descriptor that rides on it; the connected socket goes back to
 * the caller, who passes it to pullFrame for each frame. Both wait with poll before they receive,
 * so a silent server ends in an error at the time-out. Failures come back as errors of the domain
 * SurfaceChannel, where code 2 is kept for a closed pull channel.
 */
#include "platform/graphics/SurfaceChannel.h"

#include "platform/graphics/SurfaceChannelWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace orvane::platform::graphics {
namespace {

Error channelError(const std::string& what) { return Error{"SurfaceChannel", 1, what}; }
Error systemError(const std::string& what) { return channelError(what + ": " + std::strerror(errno)); }
Error closedError() { return Error{"SurfaceChannel", SurfaceChannel::kChannelClosed, "the render server closed the channel"}; }
// Sending to a peer that has gone fails with EPIPE, and a reset connection gives ECONNRESET.
// pullFrame turns both into kChannelClosed, so a caller can tell the end of a surface from an
// ordinary failure.
bool closedByPeer(int error) { return error == EPIPE || error == ECONNRESET; }

// Waits until the socket has something to read; false (with the reason) on time-out.
Result<void> waitReadable(int socket, std::chrono::milliseconds timeout) {
    // poll also returns a positive count when the peer hangs up. Success therefore means only that
    // the next receive will not block, and callers still have to check for a read of zero bytes.
    pollfd wait{socket, POLLIN, 0};
    int ready = 0;
    // A signal that interrupts the wait is not a failure; poll is simply called again.
    do {
        ready = poll(&wait, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return channelError("the render server did not answer in time");
    if (ready < 0) return systemError("cannot wait for the render server");
    return {};
}

}  // namespace

namespace SurfaceChannelWire {

// Fails for an empty name, and for one that does not fit into sun_path behind the leading NUL. On
// failure `length` is left as it was, so the address must not be used.
bool abstractAddress(const std::string& name, sockaddr_un& address, socklen_t& length) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() + 1 > sizeof address.sun_path) return false;
    // A leading NUL puts the name in the abstract namespace: no file, gone with the process.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // Every byte counted here belongs to an abstract name, trailing zeros included, so the length
    // must stop at the last character. A name of 25 characters gives 2 + 1 + 25 = 28; passing
    // sizeof address would name a different socket.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

bool sendWithDescriptor(int socket, const void* bytes, std::size_t size, int descriptor) {
    iovec part{const_cast<void*>(bytes), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (descriptor >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    }
    // A full socket buffer gives false instead of a wait, and a vanished peer gives false instead
    // of a SIGPIPE, whose default action ends the process.
    return sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(size);
}

}  // namespace SurfaceChannelWire

namespace SurfaceChannel {

std::string serverName(pid_t pid) { return "orvane-render-server." + std::to_string(pid); }

Result<SurfaceEndpoint> requestSurface(const std::string& server, std::uint32_t contextId,
                                       std::optional<PixelSize> pixelSize, std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!SurfaceChannelWire::abstractAddress(server, address, length)) return channelError("no such render server name");
    FileDescriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket) return systemError("cannot make a socket");
    if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return systemError("cannot reach the render server " + server);
    }
    const SurfaceChannelWire::Request request{SurfaceChannelWire::requestMagic, contextId,
                                              pixelSize ? pixelSize->width : 0, pixelSize ? pixelSize->height : 0};
    if (send(socket.get(), &request, sizeof request, MSG_NOSIGNAL) != sizeof request) {
        return systemError("cannot ask the render server");
    }
    if (auto ready = waitReadable(socket.get(), timeout); !ready) return ready.error();

    SurfaceChannelWire::Reply reply{};
    iovec part{&reply, sizeof reply};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // The flag sets close-on-exec as the descriptors arrive, leaving no moment in which a child
    // started by another thread could inherit them.
    const ssize_t received = recvmsg(socket.get(), &message, MSG_CMSG_CLOEXEC);
    // Take every descriptor that came, so that none leaks whatever the reply says.
    FileDescriptor surface;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // The length counts the header as well as the data. With a 16-byte header, one descriptor
        // makes 20, and (20 - 16) / 4 = 1.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int descriptor = -1;
            std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            FileDescriptor owned(descriptor);
            // The first descriptor is kept; a further one stays in `owned` and is closed at the
            // end of its pass.
            if (!surface) surface = std::move(owned);
        }
    }
    if (received == 0) return channelError("the render server closed the connection");
    if (received != sizeof reply) return systemError("cannot read the render server's answer");
    if (reply.status != SurfaceChannelWire::statusOk) {
        return channelError(reply.status == SurfaceChannelWire::statusNoContext
                                ? "the render server has no drawable context " + std::to_string(contextId)
                                : "the render server could not make the surface");
    }
    if (!surface) return channelError("the render server sent no surface");
    return SurfaceEndpoint{std::move(surface), std::move(socket)};
}

Result<std::uint64_t> pullFrame(const FileDescriptor& channel, std::chrono::milliseconds timeout) {
    if (!channel) return channelError("no pull channel");
    const std::uint64_t request = 1;
    if (send(channel.get(), &request, sizeof request, MSG_NOSIGNAL) != sizeof request) {
        if (closedByPeer(errno)) return closedError();
        return systemError("cannot ask for a frame");
    }
    if (auto ready = waitReadable(channel.get(), timeout); !ready) return ready.error();
    std::uint64_t frame = 0;
    const ssize_t received = recv(channel.get(), &frame, sizeof frame, 0);
    // An orderly close reads as zero bytes and a reset as an error; both are reported as the
    // closed channel, just as in the send above.
    if (received == 0 || (received < 0 && closedByPeer(errno))) return closedError();
    if (received != sizeof frame) return systemError("cannot read the frame number");
    return frame;
}

}  // namespace SurfaceChannel
}  // namespace orvane::platform::graphics
