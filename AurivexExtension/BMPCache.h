#pragma once
// The still cache in the wallpaper host's cache folder: one uncompressed 24-bit BMP per video,
// the video's first frame, so that a new surface shows a picture long before the first video
// frame is decoded. Acquisition loads the still synchronously and refreshes it in a task after
// every acquire.
//
// A cached file is named "<key>-<display pixel width>-<display pixel height>-0-<stamp>.bmp":
// the key is the SHA-256 of the video id (of the video file's name when there is no id) in
// lower-case hex, the stamp the bit pattern of the write time as 16 hex digits, which only
// makes names unique. The display size in the name decides whether a refresh can be skipped;
// the picture itself has the frame's own size. Beside the stills lies "cacheVersion.db".
//
// The folder belongs to the host and is lent per use: every use is bracketed by security-scoped
// access. There is no lock on it; two refreshes of one video may interleave and the last
// rename wins. Nothing here fails towards the caller: failures are logged (verbose only) and
// leave the cache as it was, or without the video's still until the next refresh.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/graphics/Image.h"

namespace orvane::platform::dispatch {
class TaskPool;
}

namespace orvane::ext {

class ExtensionLog;
class WallpaperState;

class BMPCache {
public:
    static constexpr const char* kVersionFileName = "cacheVersion.db";
    static constexpr std::string_view kVersionFileContents = R"({"version":2})";

    // The cache over the shared registry, refreshing on the shared task pool, logging to the shared log.
    static const BMPCache& shared();
    // Reads the cache folder from `registry`; refreshes run on `tasks`. All three must outlive it.
    BMPCache(const WallpaperState& registry, const platform::dispatch::TaskPool& tasks, ExtensionLog& log);

    // Starts a detached task that makes the video's still current for a display of the given
    // pixel size (see refreshSnapshot).
    void writeBMPSnapshot(std::filesystem::path videoURL, std::optional<std::string> videoID,
                          std::int64_t displayPixelWidth, std::int64_t displayPixelHeight) const;

    // The refresh on the calling thread: nothing when a still of this video made for this
    // display size is there; otherwise the video's frame at time zero replaces every earlier
    // still of the video.
    void refreshSnapshot(const std::filesystem::path& videoURL, const std::optional<std::string>& videoID,
                         std::int64_t displayPixelWidth, std::int64_t displayPixelHeight) const;

    // The still of the video, else the first still of any video, else nothing. The display size
    // is not looked at: any picture of the video beats none, and the refresh after the acquire
    // replaces it.
    std::optional<platform::graphics::Image> loadCachedSnapshotImage(const std::optional<std::string>& videoID) const;

    // 64 lower-case hex digits of the SHA-256 of the text's UTF-8 bytes.
    static std::string videoHash(std::string_view text);

private:
    const WallpaperState& registry_;
    const platform::dispatch::TaskPool& tasks_;
    ExtensionLog& log_;
};

}  // namespace orvane::ext
