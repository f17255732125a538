#pragma once
// What crosses a render server socket, for the two sides in SurfaceChannel.cpp and
// RenderServer.cpp.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::platform::graphics::SurfaceChannelWire {

inline constexpr std::uint32_t requestMagic = 0x51535652;  // "RVSQ" in memory order

// The first message of a host: which context, and the pixel size it wants (0 x 0 for the root
// layer's own).
struct Request {
    std::uint32_t magic;
    std::uint32_t contextId;
    std::int32_t width;
    std::int32_t height;
};

enum : std::int32_t { statusOk = 0, statusNoContext = 1, statusFailed = 2 };

// The server's answer; the surface's memfd travels with it when the status is ok.
struct Reply {
    std::int32_t status;
    std::uint32_t reserved;
};

// After the first exchange, every request and answer is one 64-bit number: anything from the
// host, the frame counter from the server.

bool abstractAddress(const std::string& name, sockaddr_un& address, socklen_t& length);
// One message with one descriptor (none when `descriptor` is negative), without blocking.
bool sendWithDescriptor(int socket, const void* bytes, std::size_t size, int descriptor);

}  // namespace orvane::platform::graphics::SurfaceChannelWire
