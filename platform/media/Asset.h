#pragma once
// A media file as a player sees it: whether it can be played, its video tracks and its length.
// Opening reads the file's headers once; the answers are kept, so an asset is cheap to copy and
// safe to share between threads. Readers and image generators open the file on their own.

#include "common/Result.h"
#include "platform/media/MediaTime.h"
#include "platform/media/VideoTrack.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace orvane::platform::media {

class Asset {
public:
    // Never fails: a file that cannot be read gives an asset that is not playable and whose
    // track and duration questions return the reason.
    static Asset open(const std::filesystem::path& path);

    const std::filesystem::path& path() const;

    // True when the stream a player would start with decodes here: the first video track, or
    // the first audio stream of a file without video. Found out on the first call (which
    // decodes a frame) and kept.
    bool isPlayable() const;

    // The video tracks in file order; empty for a sound-only file.
    Result<std::vector<VideoTrack>> videoTracks() const;

    // The length of the longest stream: numeric (possibly zero), or indefinite when the file does
    // not say.
    Result<MediaTime> duration() const;

    struct Description;

private:
    explicit Asset(std::shared_ptr<const Description> description) : description_(std::move(description)) {}

    std::shared_ptr<const Description> description_;
};

}  // namespace orvane::platform::media
