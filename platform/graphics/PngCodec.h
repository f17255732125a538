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

// An 8-bit PNG of the picture: RGB when it is opaque, else RGBA. Large pictures are compressed
// in bands of rows side by side (as many as bandsFor says), which join into the one stream of
// the file: any decoder reads the same pixels whatever the number of bands.
Result<std::vector<std::uint8_t>> encode(const Image& image);
Result<std::vector<std::uint8_t>> encode(const Image& image, int bands);
int bandsFor(PixelSize size);

}  // namespace orvane::platform::graphics::PngCodec
