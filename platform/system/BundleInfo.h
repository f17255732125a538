#pragma once
// What a bundle says about itself in Contents/Info.plist (XML or binary): its identifier,
// its version and, for a plug-in, the extension point it serves.

#include <filesystem>
#include <optional>
#include <string>

#include "common/Result.h"

namespace orvane::platform::system {

struct BundleInfo {
    std::string identifier;                     // CFBundleIdentifier
    std::string version;                        // CFBundleShortVersionString, else CFBundleVersion, else ""
    std::optional<std::string> extensionPoint;  // NSExtension.NSExtensionPointIdentifier

    static std::filesystem::path infoFile(const std::filesystem::path& bundle);
    // Fails when the folder has no readable Info.plist or it names no identifier.
    static Result<BundleInfo> read(const std::filesystem::path& bundle);

    // The identifier of the bundle the running program lies in (the nearest "*.app" or
    // "*.appex"), read at the first call; nothing for a program outside a readable bundle.
    static std::optional<std::string> runningBundleIdentifier();
};

}  // namespace orvane::platform::system
