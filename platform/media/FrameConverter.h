#pragma once
// Turns a decoded FFmpeg frame of any pixel format into a BGRA picture, scaled on the way.

#include "common/Result.h"
#include "platform/graphics/Image.h"

struct AVFrame;

namespace orvane::platform::media::FrameConverter {

// Converts and scales in one pass; `size` is the size of the result (the frame's own size for
// no scaling). Honours the frame's colour matrix and range.
Result<graphics::Image> toImage(const AVFrame& frame, graphics::PixelSize size);

}  // namespace orvane::platform::media::FrameConverter
