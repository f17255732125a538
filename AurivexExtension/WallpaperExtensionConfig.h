#pragma once
// Sets up each connection the wallpaper host opens: vets the caller, registers the protocol
// with the classes that may cross it, exports one WallpaperXPCHandler and installs the
// connection's interruption and invalidation handlers.

#include <string>
#include <vector>

#include "platform/wallpaperkit/AllowedClasses.h"
#include "platform/wallpaperkit/Connection.h"

namespace orvane::ext::WallpaperExtensionConfig {

// True when the connection was set up and resumed, false when the caller was refused (the
// connection is then neither resumed nor given a handler).
bool accept(platform::wallpaperkit::Connection connection);

struct AllowedClassSet {
    platform::wallpaperkit::AllowedClasses classes;
    std::vector<std::string> missingHostClasses;  // in look-up order
};

// The host classes found in the loaded framework, then the platform's value classes.
AllowedClassSet buildAllowedClassSet();

}  // namespace orvane::ext::WallpaperExtensionConfig
