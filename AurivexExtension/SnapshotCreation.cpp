/*
 * Produces one snapshot object per request. createSnapshotViaRuntime queues makeSnapshot on the
 * task pool; that finds the registry's current video, has snapshotTime choose the moment, decodes
 * the frame and passes it to renderSnapshotToIOSurface. The dependencies are set in the
 * constructor and not changed afterwards, and an empty result from one step ends the chain.
 */
#include "AurivexExtension/SnapshotCreation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/RuntimeHelpers.h"
#include "AurivexExtension/VideoDiscovery.h"
#include "AurivexExtension/WallpaperState.h"
#include "platform/dispatch/TaskPool.h"
#include "platform/graphics/SharedSurface.h"
#include "platform/media/ImageGenerator.h"

namespace orvane::ext {
namespace {

using platform::graphics::Image;
using platform::graphics::SharedSurface;
using platform::media::MediaTime;

// Each thread seeds its own generator on its first call, so overlapping snapshots share no
// generator state and need no lock.
double processRandomFraction() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // 53 random bits: exactly representable and always below 1.
    return static_cast<double>(generator() >> 11) * 0x1.0p-53;
}

// The numeric test comes first, so an invalid or indefinite time is rejected before it is
// compared.
bool isPositiveNumber(const MediaTime& time) { return time.isNumeric() && time > MediaTime::zero(); }

}  // namespace

const SnapshotCreation& SnapshotCreation::shared() {
    // Never deleted, so a queued task that holds `this` cannot outlive the shared instance.
    static const auto* const instance = new SnapshotCreation(Dependencies{
        .registry = WallpaperState::shared(),
        .discovery = VideoDiscovery::shared(),
        .tasks = platform::dispatch::TaskPool::shared(),
    });
    return *instance;
}

SnapshotCreation::SnapshotCreation(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // Filled in once here so that snapshotTime can call it without a test; calling an empty
    // std::function would throw.
    if (!deps_.randomFraction) deps_.randomFraction = processRandomFraction;
}

void SnapshotCreation::createSnapshotViaRuntime(std::optional<MediaTime> currentTime,
                                                std::function<void(SnapshotObject)> done) const {
    // The task holds a bare `this`, so the object must live until the task has run. `done` is also
    // called when no snapshot could be made.
    deps_.tasks.run([this, currentTime, done = std::move(done)] { done(makeSnapshot(currentTime)); });
}

MediaTime SnapshotCreation::snapshotTime(const platform::media::Asset& asset,
                                         const std::optional<MediaTime>& currentTime) const {
    const auto duration = asset.duration();
    const bool knownLength = duration && isPositiveNumber(*duration);
    if (currentTime && isPositiveNumber(*currentTime)) {
        if (!knownLength) return *currentTime;
        // Passes of the loop follow each other on the surface's timeline, each as long as the file.
        const MediaTime period = duration->convertedTo(currentTime->timescale());
        // A period of zero ticks must not reach the remainder below, which would divide by zero. A
        // time exactly one period long does go on, and folds to 0.
        if (period.value() <= 0 || *currentTime < period) return *currentTime;
        // Both values count ticks of the same timescale. At 600 ticks a second, a 10 s file has a
        // period of 6000; a time of 25 s is 15000 ticks and folds to 3000, which is 5 s.
        return MediaTime(currentTime->value() % period.value(), currentTime->timescale());
    }
    if (!knownLength) return MediaTime::zero();
    const double drawn = std::floor(deps_.randomFraction() * static_cast<double>(duration->value()));
    // The last valid tick is one below the length. With 6000 ticks, a fraction of 0.5 gives 3000;
    // a product that reaches 6000, by rounding or from a supplied source that returns 1, is held
    // at 5999.
    const std::int64_t ticks = std::clamp<std::int64_t>(static_cast<std::int64_t>(drawn), 0, duration->value() - 1);
    return MediaTime(ticks, duration->timescale());
}

SnapshotCreation::SnapshotObject SnapshotCreation::makeSnapshot(const std::optional<MediaTime>& currentTime) const {
    const auto videoURL = deps_.discovery.findVideoURL(deps_.registry.currentVideoID());
    if (!videoURL) {
        extensionLog("  [Snapshot] No video file found");
        return std::nullopt;
    }
    const auto asset = platform::media::Asset::open(*videoURL);
    platform::media::ImageGenerator generator(asset);
    // Applies the track's stored rotation, so a video filmed upright does not come out lying on
    // its side.
    generator.setAppliesPreferredTrackTransform(true);
    auto frame = generator.imageAt(snapshotTime(asset, currentTime));
    if (!frame) {
        extensionLog("  [Snapshot] Failed to get video frame: " + frame.error().message);
        return std::nullopt;
    }
    auto snapshot = renderSnapshotToIOSurface(frame->image);
    if (snapshot) {
        extensionLogVerbose([&] {
            return "  [Snapshot] Created WallpaperSnapshotXPC " + std::to_string(frame->image.width()) + "x" +
                   std::to_string(frame->image.height());
        });
    }
    return snapshot;
}

SnapshotCreation::SnapshotObject SnapshotCreation::renderSnapshotToIOSurface(const Image& image) {
    // The frame goes straight in as the surface's first and only picture: there is no drawing
    // context that could fail to be made. Decoded video frames are opaque, so their straight
    // and premultiplied bytes agree and the rows go over as they are.
    auto made = SharedSurface::create(image);
    if (!made) {
        extensionLog("  [Snapshot] Failed to create IOSurface");
        return std::nullopt;
    }
    return createSnapshotXPC(std::move(*made));
}

}  // namespace orvane::ext
