#pragma once
// The two protocols between the wallpaper host and its extension, as the host's framework
// declares them: the 21 requests the extension serves and the host's callback protocol,
// with the host's class names and the argument positions that carry host objects.

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/wallpaperkit/ProtocolInterface.h"

namespace orvane::platform::wallpaperkit {

inline constexpr std::string_view kWallpaperExtensionProtocolName = "WallpaperExtensionXPCProtocol";
inline constexpr std::string_view kWallpaperExtensionProxyProtocolName = "WallpaperExtensionProxyXPCProtocol";

// The extension's protocol: every position admits the class of its declared type until the
// extension registers its own sets.
ProtocolInterface makeWallpaperExtensionInterface();
// The host's callback protocol (`invalidateSnapshotsWithReply:` and three more).
ProtocolInterface makeWallpaperExtensionProxyInterface();

// The fifteen host classes, in the order the framework is searched.
std::span<const std::string_view> hostClassNames();
// The platform's value classes that may cross beside them.
std::span<const std::string_view> platformValueClassNames();

struct ArgumentPosition {
    std::string_view selector;
    std::size_t argumentIndex;
    bool ofReply;
};

// The 32 positions of the extension's protocol that carry host objects, in declaration order.
std::span<const ArgumentPosition> hostObjectPositions();

}  // namespace orvane::platform::wallpaperkit
