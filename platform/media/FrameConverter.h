#pragma once
// Turns decoded FFmpeg frames of any pixel format into BGRA pixels, scaled on the way, with
// libswscale. Include from .cpp files: it speaks FFmpeg's frame type.

#include "common/Result.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/PixelRegion.h"

struct AVFrame;
struct SwsContext;

namespace orvane::platform::media::FrameConverter {

enum class Quality {
    // Bicubic (area averaging when shrinking a lot), accurate rounding: single pictures.
    picture,
    // Bilinear through libswscale's fast paths: a frame of video on every composition.
    playback,
};

// Converts and scales in one pass; `size` is the size of the result (the frame's own size for
// no scaling). Honours the frame's colour matrix and range.
Result<graphics::Image> toImage(const AVFrame& frame, graphics::PixelSize size);

// Draws the part `source` of the frame (clipped to it) scaled to fill `target`. `cache` holds
// the scaler between calls (null at first; free it with sws_freeContext); it is rebuilt only when
// the geometry or format changes.
Result<void> draw(const AVFrame& frame, graphics::PixelRect source, const graphics::PixelRegion& target,
                  Quality quality, SwsContext*& cache);

}  // namespace orvane::platform::media::FrameConverter
