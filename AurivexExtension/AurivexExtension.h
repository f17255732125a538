#pragma once
// The extension's principal object, made once on the main thread before any connection is
// accepted: it loads the host's framework, checks it, scans the video library and starts
// the background observers. Without the framework it stops after saying so; connections are
// still accepted and the requests that need host classes fail by their own rules.

#include <filesystem>
#include <optional>

#include "platform/notify/DarwinNotifications.h"
#include "platform/wallpaperkit/WallpaperKitFramework.h"

namespace orvane::ext {

class AurivexExtension {
public:
    // Loads the framework named by the platform settings (the stand-in of the private
    // framework's system path).
    AurivexExtension();
    explicit AurivexExtension(const std::filesystem::path& frameworkPath);
    AurivexExtension(const AurivexExtension&) = delete;
    AurivexExtension& operator=(const AurivexExtension&) = delete;

    bool frameworkLoaded() const { return framework_.has_value(); }

private:
    void startObservers();

    std::optional<platform::wallpaperkit::WallpaperKitFramework> framework_;
    // Never cancelled: the extension lives as long as the process.
    platform::notify::NotificationObservation libraryChanged_;
};

}  // namespace orvane::ext
