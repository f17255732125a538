#pragma once
// The host's private classes as the extension reaches them: looked up by name in the
// framework that start-up loaded, checked at start-up, and two of them instantiated raw and
// filled by field position, because the extension has no initialiser to call for them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/graphics/SharedSurface.h"
#include "platform/wallpaperkit/HostClass.h"
#include "platform/wallpaperkit/RawInstance.h"

namespace orvane::ext {

using platform::wallpaperkit::HostClass;
using platform::wallpaperkit::RawInstance;

// The look-up of classes by name over the loaded framework (what objc_getClass answers once
// the library is in the process).
using HostClassLookup = std::function<std::optional<HostClass>(std::string_view name)>;

// Installed by start-up after the framework has loaded; tests install their own class tables.
// Until one is installed, and after a failed load, every class is missing.
void installHostClassLookup(HostClassLookup lookup);
std::optional<HostClass> lookUpHostClass(std::string_view name);

// Classes without which rendering or snapshots cannot work, in the order they are checked.
inline constexpr std::string_view kCriticalHostClasses[] = {
    "WallpaperRemoteContextXPC", "WallpaperSnapshotXPC", "WallpaperCreationRequestXPC",
    "WallpaperSettingsViewModelsXPC", "WallpaperIDXPC",
};

// Logs whether every critical class is present; the extension carries on either way.
void verifyRuntimeLayout();

// Where the context id goes when the class does not name its field.
inline constexpr std::ptrdiff_t kRemoteContextFallbackOffset = 8;

// A `WallpaperRemoteContextXPC` carrying `contextId` in its field "box"; nothing (and a log
// line) when the class is missing or its layout cannot hold the id.
std::optional<RawInstance> createRemoteContextXPC(std::uint32_t contextId);

// Where a snapshot object holds its surface: the first word after the object header.
inline constexpr std::ptrdiff_t kSnapshotSurfaceOffset = 8;

// A `WallpaperSnapshotXPC` holding a retained reference to `surface`, which crosses the
// connection with it; nothing (and a log line) when the class is missing or too small.
std::optional<RawInstance> createSnapshotXPC(std::shared_ptr<const platform::graphics::SharedSurface> surface);

}  // namespace orvane::ext
