#pragma once
// JPEG files to and from BGRA pictures (libjpeg-turbo).

#include "common/Result.h"
#include "platform/graphics/Image.h"

#include <cstdint>
#include <span>
#include <vector>

namespace orvane::platform::graphics::JpegCodec {

bool hasSignature(std::span<const std::uint8_t> bytes);

// The picture as stored. When the caller is going to fit it within `bound`, the decoder shrinks
// it while decoding (far faster for thumbnails) by as much as keeps it at least the fitted size.
Result<Image> decode(std::span<const std::uint8_t> bytes, PixelSize bound = {});

// A baseline JPEG of the picture (alpha is dropped); quality 1 to 100.
Result<std::vector<std::uint8_t>> encode(const Image& image, int quality = 90);

}  // namespace orvane::platform::graphics::JpegCodec
