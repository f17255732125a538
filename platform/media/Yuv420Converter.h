#pragma once
// Planar 4:2:0 YUV (what almost every video decodes to) to BGRA at the same size, the step a
// compositor takes for every frame of an unscaled video layer. It computes exactly what
// libswscale's unscaled fast path does, in the same 16-bit fixed point with the same rounding
// and saturation, but 64 pixels a step with AVX-512 (32 with AVX2) where libswscale's build
// takes 16 with SSSE3: the picture is the same to the bit and costs a third to a half.
//
// Without AVX2 the caller keeps to libswscale (isAvailable() says which).

#include "platform/graphics/PixelRegion.h"

#include <cstdint>

namespace orvane::platform::media::Yuv420Converter {

// The colour matrix and range as 16-bit factors: luma offset (in eighths) and the luma and
// chroma factors scaled by 2^13.
struct Coefficients {
    std::int16_t yOffset = 0;
    std::int16_t yFactor = 0;
    std::int16_t blueFromU = 0;
    std::int16_t redFromV = 0;
    std::int16_t greenFromU = 0;
    std::int16_t greenFromV = 0;
    friend bool operator==(const Coefficients&, const Coefficients&) = default;
};

// From a matrix as libswscale describes one (sws_getCoefficients: the red-from-V, blue-from-U,
// green-from-U and green-from-V weights in 16.16), for limited or full range input.
Coefficients coefficients(const int matrix[4], bool fullRange);

struct Planes {
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    int yStride = 0;
    int uStride = 0;
    int vStride = 0;
};

// True when this processor runs the vector code.
bool isAvailable();

// Converts the picture of target.size (width and height even) starting at the planes' first
// pixel; every pixel of the target is written, alpha opaque.
void convert(const Planes& planes, const Coefficients& coefficients, const graphics::PixelRegion& target);

// The same one pixel at a time, for the ends of rows and for processors without AVX2.
void convertScalar(const Planes& planes, const Coefficients& coefficients, const graphics::PixelRegion& target);

}  // namespace orvane::platform::media::Yuv420Converter
