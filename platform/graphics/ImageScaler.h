#pragma once
// Resampling of BGRA pictures.

#include "common/Result.h"
#include "platform/graphics/Image.h"

namespace orvane::platform::graphics::ImageScaler {

// The picture resampled to exactly `size` (a copy when it already has that size).
Result<Image> scaled(const Image& image, PixelSize size);

// The picture shrunk to fit `bound`, aspect ratio kept, never enlarged (see PixelSize::fittedWithin).
Result<Image> fitted(const Image& image, PixelSize bound);

}  // namespace orvane::platform::graphics::ImageScaler
