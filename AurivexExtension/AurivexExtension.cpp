#include "AurivexExtension/AurivexExtension.h"

#include <unistd.h>

#include <string>

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/RuntimeHelpers.h"
#include "AurivexExtension/VideoLibrary.h"
#include "AurivexExtension/WallpaperState.h"
#include "platform/system/Settings.h"

namespace orvane::ext {

AurivexExtension::AurivexExtension() : AurivexExtension(platform::settings::wallpaperKitPath()) {}

AurivexExtension::AurivexExtension(const std::filesystem::path& frameworkPath) {
    const std::string prefix = "INIT (PID: " + std::to_string(::getpid()) + ") — ";
    auto loaded = platform::wallpaperkit::WallpaperKitFramework::load(frameworkPath);
    if (!loaded) {
        extensionLog(prefix + "dlopen failed: " + loaded.error().message);
        return;
    }
    framework_.emplace(std::move(loaded).value());
    installHostClassLookup([framework = *framework_](std::string_view name) { return framework.lookUpClass(name); });
    extensionLog(prefix + "WallpaperExtensionKit loaded");

    verifyRuntimeLayout();
    VideoLibrary::shared().scan();
    startObservers();
}

void AurivexExtension::startObservers() {
    libraryChanged_ = platform::notify::DarwinNotifications::shared().observe(
        kLibraryChangedNotification, [](std::string_view) {
            VideoLibrary::shared().scan();
            extensionLog("[Extension] Library changed notification received, re-scanned");
        });

    // NOT BUILT YET: the display sleep/wake and screen-lock observers, the preferences
    // observer, the power monitor and the main-thread loop that applies each new power
    // state's policy to every renderer. They arrive with the playback-policy work; until
    // then the extension plays under no policy changes.
    extensionLog("[Extension] Screen, preference and power observers are not built yet — not started");
}

}  // namespace orvane::ext
