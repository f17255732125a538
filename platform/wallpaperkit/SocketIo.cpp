/*
 * Wraps the Unix socket calls and turns errno into errors whose code callers can test. Sending
 * builds on sendSome(), a single attempt that writeFrame() repeats until the frame is out;
 * receiving is readChunk(), which unpacks the control data into owned descriptors and a sender.
 * Interrupted connects, sends and receives are retried here. requestSenderCredentials() has to
 * come before the reads whose sender matters.
 */
#include "platform/wallpaperkit/SocketIo.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/wallpaperkit/WireMessage.h"

namespace orvane::platform::wallpaperkit {

namespace {

Error socketError(const std::string& what, int error) {
    return Error{"WallpaperKitConnection", error, what + ": " + std::strerror(error)};
}

}  // namespace

// `address` must point to a whole sockaddr_un. The size test keeps a byte for the terminating zero
// left by the memset: with Linux's 108-byte sun_path the longest path is 107 bytes. An empty path
// is refused too.
bool unixSocketAddress(const std::filesystem::path& path, void* address, unsigned& length) {
    auto* addr = static_cast<sockaddr_un*>(address);
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, text.data(), text.size());
    // Counts the family field, the path and its terminator: "/tmp/a" gives 2 + 6 + 1 = 9 on Linux.
    length = static_cast<unsigned>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    return true;
}

Result<FileDescriptor> connectUnixSocket(const std::filesystem::path& path) {
    sockaddr_un address{};
    unsigned length = 0;
    if (!unixSocketAddress(path, &address, length))
        return Error{"WallpaperKitConnection", ENAMETOOLONG, "socket path is too long: " + path.string()};
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return socketError("socket", errno);
    int result;
    do {
        result = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return socketError("connect to " + path.string(), errno);
    return socket;
}

Result<std::size_t> sendSome(int socket, std::span<const std::uint8_t> bytes, std::span<const int> descriptors) {
    std::vector<char> control;
    for (;;) {
        iovec io{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        if (!descriptors.empty()) {
            // CMSG_SPACE includes the padding after the data and CMSG_LEN does not: three
            // descriptors give 32 and 28 bytes on 64-bit Linux.
            control.assign(CMSG_SPACE(sizeof(int) * descriptors.size()), 0);
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
            std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
        }
        // Without MSG_NOSIGNAL a vanished peer would raise SIGPIPE, which by default ends the
        // process; with it the call fails with EPIPE.
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
        return socketError("send", errno);
    }
}

Result<void> writeFrame(int socket, std::span<const std::uint8_t> frame, std::span<const int> descriptors) {
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // A full socket leaves `sent` at zero, so the descriptors are offered again until a first
        // byte goes.
        auto n = sendSome(socket, frame.subspan(sent), sent == 0 ? descriptors : std::span<const int>());
        if (!n) return n.error();
        if (*n == 0) {
            // Waits without a time limit. The result is not needed, since the next sendSome()
            // reports a broken socket itself.
            pollfd writable{socket, POLLOUT, 0};
            (void)::poll(&writable, 1, -1);
            continue;
        }
        sent += *n;
    }
    return {};
}

Result<void> requestSenderCredentials(int socket) {
    const int on = 1;
    if (::setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return socketError("SO_PASSCRED", errno);
    return {};
}

// `buffer` must not be empty, because a count of zero is taken as the end of the stream.
Result<ReceivedChunk> readChunk(int socket, std::span<std::uint8_t> buffer) {
    // Room for a full set of descriptors and the credentials together, aligned because the headers
    // are read in place.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaximumDescriptorsPerMessage) + CMSG_SPACE(sizeof(ucred))];
    for (;;) {
        iovec io{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Received descriptors become close-on-exec within the call, leaving no gap in which
        // another thread's fork and exec could pass them on.
        const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            return socketError("receive", errno);
        }
        ReceivedChunk chunk;
        chunk.bytes = static_cast<std::size_t>(n);
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET) continue;
            if (header->cmsg_type == SCM_RIGHTS) {
                // The header's own size is taken off first: a length of 28 on 64-bit Linux gives
                // (28 - 16) / 4 = 3 descriptors.
                const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                    // The kernel has already put the descriptor in this process's table, so the
                    // chunk takes ownership of it here.
                    chunk.descriptors.emplace_back(fd);
                }
            } else if (header->cmsg_type == SCM_CREDENTIALS && header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
                chunk.sender = credentials.pid;
            }
        }
        // The kernel sets this flag when control data did not fit, so descriptors may be missing;
        // SocketChannel ends the connection on it.
        chunk.descriptorsTruncated = (message.msg_flags & MSG_CTRUNC) != 0;
        return chunk;
    }
}

}  // namespace orvane::platform::wallpaperkit
