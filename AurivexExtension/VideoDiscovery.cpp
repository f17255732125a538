/*
 * Chooses the file a surface plays and the encoding its renderer uses on each pass. The file
 * search falls from the chosen video to the library's first entry and then to the bundle, taking
 * the first path where something exists. The selector asks the library again on every call, with a
 * policy derived at that moment, so a change of power state or preferences takes effect without a
 * new selector.
 */
#include "AurivexExtension/VideoDiscovery.h"

#include <system_error>

#include "AurivexExtension/PowerMonitor.h"
#include "AurivexExtension/VideoLibrary.h"
#include "AurivexExtension/WallpaperPrefs.h"
#include "AurivexExtension/WallpaperState.h"
#include "platform/system/BundleLookup.h"

namespace orvane::ext {
namespace {

bool somethingAt(const std::filesystem::path& path) {
    std::error_code ignored;
    // The error_code overload does not throw; a path that cannot be examined counts as absent.
    return std::filesystem::exists(path, ignored);
}

}  // namespace

const VideoDiscovery& VideoDiscovery::shared() {
    static const auto* const instance = new VideoDiscovery(Dependencies{
        .library = VideoLibrary::shared(),
        .registry = WallpaperState::shared(),
        .prefs = WallpaperPrefs::shared(),
        .power = PowerMonitor::shared(),
        .bundleResources = platform::system::BundleLookup::resourcesFolder(),
    });
    return *instance;
}

std::optional<std::filesystem::path> VideoDiscovery::findVideoURL(const std::optional<std::string>& choice) const {
    if (choice) {
        if (auto chosen = deps_.library.videoURL(*choice); chosen && somethingAt(*chosen)) return chosen;
    }
    const auto videos = deps_.library.videos();
    if (!videos.empty()) {
        // The library's scan sorts by dateAdded, so the front is the oldest. Only that one is
        // tried: if its file is gone, the search moves on to the bundle.
        const auto oldest = deps_.library.videosDir() / videos.front().id / videos.front().filename;
        if (somethingAt(oldest)) return oldest;
    }
    if (deps_.bundleResources) {
        for (const char* extension : {"mp4", "mov", "m4v"}) {
            const auto resource = *deps_.bundleResources / (std::string("wallpaper.") + extension);
            if (somethingAt(resource)) return resource;
        }
    }
    return std::nullopt;
}

PlaybackPolicy VideoDiscovery::currentGlobalPolicy() const {
    const PrefsFile preferences = deps_.prefs.preferences();
    return derivePlaybackPolicy(deps_.power.state(), deps_.registry.presentationMode(), deps_.registry.activityState(),
                                preferences, /*displayPaused=*/false);
}

VideoRenderer::VariantSelector VideoDiscovery::makeVariantSelector(std::optional<std::string> choice,
                                                                   std::filesystem::path fallback) const {
    return [this, choice = std::move(choice), fallback = std::move(fallback)]() -> std::optional<std::filesystem::path> {
        if (!choice) return fallback;
        // With variants at 60, 30 and 24 fps, reduced picks index 3 / 2 = 1, the 30 fps file, and
        // minimal the 24 fps one.
        if (auto best = deps_.library.bestVariantURL(*choice, currentGlobalPolicy())) return best;
        return fallback;
    };
}

}  // namespace orvane::ext
