#pragma once
// The player of one surface. So far only what the registry and the policy code rely on is
// built: the renderer's number for the log, stopping, being told how its preserved-desktop
// layer should look and which policy it plays under. NOT BUILT YET: decoding, the seamless
// loop, pausing and ramps, still frames and the preserved-desktop layer itself; those
// arrive with the playback work.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "AurivexExtension/PlaybackPolicy.h"

namespace orvane::ext {

class VideoRenderer {
public:
    struct PreservedDesktopConfiguration {
        std::uint32_t displayID = 0;
        bool isPreview = false;
        bool locked = false;
        friend bool operator==(const PreservedDesktopConfiguration&, const PreservedDesktopConfiguration&) = default;
    };

    // Takes the next number of the process-wide counter (1 for the first renderer).
    VideoRenderer();
    VideoRenderer(const VideoRenderer&) = delete;
    VideoRenderer& operator=(const VideoRenderer&) = delete;

    int debugID() const { return debugID_; }

    // Idempotent; a stopped renderer never starts again.
    void stop();
    bool isStopped() const { return stopped_.load(); }

    // Records how the preserved-desktop layer is to be set up for this surface; the layer
    // is not built yet, so nothing is drawn.
    void configurePreservedDesktop(std::uint32_t displayID, bool isPreview, bool locked);
    std::optional<PreservedDesktopConfiguration> preservedDesktopConfiguration() const;

    // Any thread. Records the policy; there is no playback yet for it to pause or resume,
    // so `animated` changes nothing.
    void applyPolicy(PlaybackPolicy policy, bool animated);
    PlaybackPolicy currentPolicy() const { return currentPolicy_.load(); }

private:
    const int debugID_;
    std::atomic<PlaybackPolicy> currentPolicy_{PlaybackPolicy::full};
    std::atomic<bool> stopped_{false};

    mutable std::mutex configurationLock_;
    std::optional<PreservedDesktopConfiguration> preservedDesktop_;  // guarded by configurationLock_
};

}  // namespace orvane::ext
