#pragma once
// The socket calls of the connection and the listener: connecting by path, writing one frame
// with its descriptors, and reading what arrived with the descriptors that came with it.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/Result.h"
#include "common/FileDescriptor.h"

namespace orvane::platform::wallpaperkit {

// A close-on-exec stream socket connected to the Unix socket at `path`.
Result<FileDescriptor> connectUnixSocket(const std::filesystem::path& path);

// Writes the whole frame; the descriptors travel with its first bytes (SCM_RIGHTS).
Result<void> writeFrame(int socket, std::span<const std::uint8_t> frame, std::span<const int> descriptors);

struct ReceivedChunk {
    std::size_t bytes = 0;  // 0 at the end of the stream
    std::vector<FileDescriptor> descriptors;
    bool descriptorsTruncated = false;
};

// One read of up to buffer.size() bytes; an error when the socket failed or was reset.
Result<ReceivedChunk> readChunk(int socket, std::span<std::uint8_t> buffer);

// Fills a sockaddr_un for `path`; false when the path does not fit.
bool unixSocketAddress(const std::filesystem::path& path, void* address, unsigned& length);

}  // namespace orvane::platform::wallpaperkit
