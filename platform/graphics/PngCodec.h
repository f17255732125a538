#pragma once
// PNG files to and from BGRA pictures.

#include "common/Result.h"
#include "platform/graphics/Image.h"

#include <cstdint>
#include <span>
#include <vector>

namespace orvane::platform::graphics::PngCodec {

bool hasSignature(std::span<const std::uint8_t> bytes);

// The picture as stored (an orientation tag, if any, is read by ExifOrientation::fromPng).
Result<Image> decode(std::span<const std::uint8_t> bytes);

// An 8-bit RGBA PNG of the picture.
Result<std::vector<std::uint8_t>> encode(const Image& image);

}  // namespace orvane::platform::graphics::PngCodec
