#pragma once
// What a decoded frame holds: FFmpeg's reference-counted frame in the decoder's format, or a
// BGRA picture. Include from .cpp files only: it pulls in FFmpeg's headers.

#include "platform/media/AvHandles.h"
#include "platform/media/VideoFrame.h"

namespace orvane::platform::media {

struct VideoFrame::Storage {
    AvFrame decoded;                               // null for a picture
    std::shared_ptr<const graphics::Image> image;  // null for a decoded frame
    graphics::PixelSize displaySize;
    MediaTime presentationTime;
    std::uint64_t serial = 0;
};

// A frame around a decoded FFmpeg frame, which it takes over.
std::shared_ptr<const VideoFrame> makeDecodedVideoFrame(AvFrame decoded, MediaTime presentationTime);

}  // namespace orvane::platform::media
