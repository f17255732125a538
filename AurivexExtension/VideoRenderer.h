#pragma once
// The player of one surface. So far only what the registry relies on is built: the
// renderer's number for the log, stopping, and being told how its preserved-desktop layer
// should look. NOT BUILT YET: decoding, the seamless loop, policy application, still frames
// and the preserved-desktop layer itself; those arrive with the playback work.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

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

private:
    const int debugID_;
    std::atomic<bool> stopped_{false};

    mutable std::mutex configurationLock_;
    std::optional<PreservedDesktopConfiguration> preservedDesktop_;  // guarded by configurationLock_
};

}  // namespace orvane::ext
