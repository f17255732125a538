#pragma once
// What an asset knows about one of its video tracks.

#include "platform/graphics/AffineTransform.h"
#include "platform/graphics/PixelSize.h"
#include "platform/media/MediaTime.h"

#include <string>

namespace orvane::platform::media {

struct VideoTrack {
    // The track's stream number within its file.
    int trackID = 0;
    std::string codecName;
    // The coded picture size (wider for non-square pixels), before the preferred transform.
    graphics::PixelSize naturalSize;
    // Frames per second as the file states it; 0 when it does not say.
    float nominalFrameRate = 0;
    // How frames are turned for display (a portrait phone movie carries a quarter turn).
    graphics::AffineTransform preferredTransform;
    // The track's length; indefinite when the file does not say.
    MediaTime duration;
};

}  // namespace orvane::platform::media
