#pragma once
// Turns decoded FFmpeg frames of any pixel format into BGRA pixels, scaled on the way, with
// libswscale; planar 4:2:0 video drawn at its own size goes through Yuv420Converter instead.
// Include from .cpp files: it speaks FFmpeg's frame type.

#include "common/Result.h"

#include <array>
#include <cstddef>
#include <cstdint>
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

// The scaler of one caller between calls: rebuilt only when the geometry or format changes, and
// its colour tables only when the colour matrix or range does.
class Scaler {
public:
    Scaler() = default;
    ~Scaler();
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;

    // The context made ready for the input and the target size, its colour tables set.
    Result<SwsContext*> ready(const AVFrame& input, graphics::PixelSize size, Quality quality);

private:
    SwsContext* context_ = nullptr;
    // What the context and its colour tables were made for.
    std::array<int, 8> madeFor_{};
};

// Makes `frame` describe packed BGRA pixels (full-range RGB) of the given size and line
// length, which it borrows: a picture or a pixel area read or written as a frame.
void describeBgra(AVFrame& frame, const std::uint8_t* pixels, std::size_t stride, graphics::PixelSize size);

// Draws the part `source` of the frame (clipped to it) scaled to fill `target`.
Result<void> draw(const AVFrame& frame, graphics::PixelRect source, const graphics::PixelRegion& target,
                  Quality quality, Scaler& scaler);

}  // namespace orvane::platform::media::FrameConverter
