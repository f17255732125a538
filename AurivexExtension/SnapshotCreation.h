#pragma once
// Snapshot pictures for the wallpaper host: one frame of the current video, decoded on its own
// (not taken from any surface), drawn into a fresh shared surface of the frame's own size and
// wrapped in the host's snapshot object, which carries the surface across the connection.
//
// Which moment: the playback time the request brings when there is one; otherwise a moment
// drawn at random from the video's length, since the host only wants a typical picture of the
// wallpaper. A surface's playback time grows on across loops (every pass continues the one
// timeline), so a time beyond the end of the file is folded back into it.
//
// Each snapshot makes its own asset, generator and surface, so snapshots may overlap freely.
// Failures are logged and give no object; the request answers the host without one then.

#include <functional>
#include <memory>
#include <optional>

#include "platform/graphics/Image.h"
#include "platform/media/Asset.h"
#include "platform/media/MediaTime.h"
#include "platform/wallpaperkit/RawInstance.h"

namespace orvane::platform::dispatch {
class TaskPool;
}

namespace orvane::ext {

class VideoDiscovery;
class WallpaperState;

class SnapshotCreation {
public:
    using MediaTime = platform::media::MediaTime;
    using SnapshotObject = std::optional<platform::wallpaperkit::RawInstance>;
    // A number drawn uniformly from [0, 1).
    using RandomFraction = std::function<double()>;

    struct Dependencies {
        const WallpaperState& registry;
        const VideoDiscovery& discovery;
        // Snapshots are made here.
        const platform::dispatch::TaskPool& tasks;
        // The process's generator when none.
        RandomFraction randomFraction = {};
    };

    // Over the shared registry, video discovery and task pool.
    static const SnapshotCreation& shared();
    // The dependencies must outlive the object.
    explicit SnapshotCreation(Dependencies dependencies);

    // Makes the snapshot in a task and hands it (or nothing) to `done` there.
    void createSnapshotViaRuntime(std::optional<MediaTime> currentTime, std::function<void(SnapshotObject)> done) const;

    // The same on the calling thread.
    SnapshotObject makeSnapshot(const std::optional<MediaTime>& currentTime) const;

    // The moment of `asset` a snapshot shows for `currentTime` (see above).
    MediaTime snapshotTime(const platform::media::Asset& asset, const std::optional<MediaTime>& currentTime) const;

    // The picture in a new shared surface of its size, wrapped in the host's snapshot object.
    static SnapshotObject renderSnapshotToIOSurface(const platform::graphics::Image& image);

private:
    Dependencies deps_;
};

}  // namespace orvane::ext
