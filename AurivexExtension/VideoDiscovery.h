#pragma once
// From a picker choice to the file a surface plays: the chosen video's own file, else the
// library's oldest video, else a video carried in the extension's bundle; and the selector a
// renderer asks before each pass of its loop, which picks the encoding that suits the
// playback policy of the moment.
//
// The selector applies the one policy rule with the machine's state, the host's recorded
// presentation mode and activity and the pause preferences, without any per-display input.

#include <filesystem>
#include <optional>
#include <string>

#include "AurivexExtension/PlaybackPolicy.h"
#include "AurivexExtension/VideoRenderer.h"

namespace orvane::ext {

class PowerMonitor;
class VideoLibrary;
class WallpaperPrefs;
class WallpaperState;

class VideoDiscovery {
public:
    struct Dependencies {
        const VideoLibrary& library;
        const WallpaperState& registry;
        const WallpaperPrefs& prefs;
        const PowerMonitor& power;
        // The bundle's Contents/Resources folder; none when the process is not in a bundle.
        std::optional<std::filesystem::path> bundleResources;
    };

    // Over the shared library, registry, preferences and power monitor and the running
    // executable's bundle.
    static const VideoDiscovery& shared();
    // The dependencies must outlive the object and every selector it made.
    explicit VideoDiscovery(Dependencies dependencies) : deps_(std::move(dependencies)) {}

    // The chosen video's file when something exists at its path; else the oldest library
    // video's; else the bundle's "wallpaper" resource (mp4, mov, m4v in that order).
    std::optional<std::filesystem::path> findVideoURL(const std::optional<std::string>& choice) const;

    // Without a choice the selector always answers `fallback`; with one, the variant that
    // suits the current policy, or `fallback` once the record has gone. Any thread.
    VideoRenderer::VariantSelector makeVariantSelector(std::optional<std::string> choice,
                                                       std::filesystem::path fallback) const;

    // The policy the selector picks encodings for.
    PlaybackPolicy currentGlobalPolicy() const;

private:
    Dependencies deps_;
};

}  // namespace orvane::ext
