#pragma once
// The socket calls of the connection and the listener: connecting by path, writing one frame
// with its descriptors, and reading what arrived with the descriptors and the sender's
// credentials that came with it.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "common/Result.h"
#include "common/FileDescriptor.h"

namespace orvane::platform::wallpaperkit {

// A close-on-exec stream socket connected to the Unix socket at `path`.
Result<FileDescriptor> connectUnixSocket(const std::filesystem::path& path);

// Writes the whole frame, waiting while the socket is full; the descriptors travel with its
// first bytes (SCM_RIGHTS).
Result<void> writeFrame(int socket, std::span<const std::uint8_t> frame, std::span<const int> descriptors);

// One send of as much of `bytes` as the socket takes now, with the descriptors when given;
// the count sent (0 when a non-blocking socket is full: nothing, descriptors included, went).
Result<std::size_t> sendSome(int socket, std::span<const std::uint8_t> bytes, std::span<const int> descriptors);

// Asks the kernel to name the sending process of everything received on the socket.
Result<void> requestSenderCredentials(int socket);

struct ReceivedChunk {
    std::size_t bytes = 0;  // 0 at the end of the stream
    std::vector<FileDescriptor> descriptors;
    bool descriptorsTruncated = false;
    // The process that sent these bytes, when the socket asks for credentials.
    std::optional<pid_t> sender;
};

// One read of up to buffer.size() bytes; an error when the socket failed or was reset, with
// EAGAIN as its code when a non-blocking socket has nothing yet.
Result<ReceivedChunk> readChunk(int socket, std::span<std::uint8_t> buffer);

// Fills a sockaddr_un for `path`; false when the path does not fit.
bool unixSocketAddress(const std::filesystem::path& path, void* address, unsigned& length);

}  // namespace orvane::platform::wallpaperkit
