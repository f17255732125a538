#pragma once
// Single pictures out of a movie: the frame on screen at a given time of the asset's first video
// track, as a BGRA picture.

#include "common/Result.h"
#include "platform/graphics/Image.h"
#include "platform/media/Asset.h"

namespace orvane::platform::media {

class ImageGenerator {
public:
    explicit ImageGenerator(Asset asset) : asset_(std::move(asset)) {}

    // With true, pictures come out turned as the track's preferred transform says (off by default).
    void setAppliesPreferredTrackTransform(bool applies) { appliesPreferredTrackTransform_ = applies; }
    // Pictures are shrunk to fit within this size (after turning), aspect ratio kept, never
    // enlarged; a side of zero leaves that side free, and the default is the full frame size.
    void setMaximumSize(graphics::PixelSize size) { maximumSize_ = size; }

    struct GeneratedImage {
        graphics::Image image;
        // The presentation time of the frame the picture was made from.
        MediaTime actualTime;
    };

    // The frame on screen at `time`: the last frame that starts at or before it (the first frame
    // for a time before it). The time must be numeric; negative times mean the start.
    Result<GeneratedImage> imageAt(MediaTime time) const;

private:
    Asset asset_;
    bool appliesPreferredTrackTransform_ = false;
    graphics::PixelSize maximumSize_;
};

}  // namespace orvane::platform::media
