#pragma once
// Resampling of BGRA pictures.

#include "common/Result.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/PixelRegion.h"
#include "platform/media/FrameConverter.h"

namespace orvane::platform::graphics::ImageScaler {

// The picture resampled to exactly `size` (a copy when it already has that size).
Result<Image> scaled(const Image& image, PixelSize size);

// The picture shrunk to fit `bound`, aspect ratio kept, never enlarged (see PixelSize::fittedWithin).
Result<Image> fitted(const Image& image, PixelSize bound);

// Scales frame after frame of a picture stream into memory of another size, keeping its scaler
// between calls (bilinear, playback quality: a frame of video each time).
class Resampler {
public:
    // Draws `image` scaled to fill `target`.
    Result<void> draw(const Image& image, const PixelRegion& target);

private:
    media::FrameConverter::Scaler scaler_;
};

}  // namespace orvane::platform::graphics::ImageScaler
