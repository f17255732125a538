#pragma once
// The host's framework library, loaded at start-up with lazy binding, and its classes looked
// up by name (the stand-in of dlopen plus objc_getClass). A loaded framework is never
// unloaded: classes and instances point into its tables.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/Result.h"
#include "platform/wallpaperkit/HostClass.h"

namespace orvane::platform::wallpaperkit {

class WallpaperKitFramework {
public:
    // The error's message is the loader's own text (dlerror), for the start-up log.
    static Result<WallpaperKitFramework> load(const std::filesystem::path& libraryPath);
    // The library named by the platform's settings (ORVANE_WALLPAPERKIT, else the staged one).
    static Result<WallpaperKitFramework> loadDefault();

    std::optional<HostClass> lookUpClass(std::string_view name) const;
    const std::filesystem::path& path() const { return path_; }

private:
    WallpaperKitFramework(std::filesystem::path path, OrvaneClassLookupFunction lookup)
        : path_(std::move(path)), lookup_(lookup) {}

    std::filesystem::path path_;
    OrvaneClassLookupFunction lookup_;
};

}  // namespace orvane::platform::wallpaperkit
