#include "platform/media/Yuv420Converter.h"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVANE_YUV_AVX2 1
#endif

namespace orvane::platform::media::Yuv420Converter {
namespace {

// libswscale's rounding of a 16.16 value scaled by 2^16 to a 16-bit factor.
std::int16_t roundToFactor(std::int64_t value) {
    const std::int64_t rounded = (value + (1 << 15)) >> 16;
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(rounded, -0x8000, 0x7FFF));
}

// The 16-bit operations of the vector code, one lane at a time.
std::int16_t saturate(int value) { return static_cast<std::int16_t>(std::clamp(value, -0x8000, 0x7FFF)); }
std::int16_t multiplyHigh(std::int16_t a, std::int16_t b) { return static_cast<std::int16_t>((int(a) * int(b)) >> 16); }
std::uint8_t toByte(std::int16_t value) { return static_cast<std::uint8_t>(std::clamp<int>(value, 0, 255)); }

// Chroma is centred on 128, in eighths.
constexpr std::int16_t chromaOffset = 128 << 3;

void convertRowScalar(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out, int from,
                      int to, const Coefficients& c) {
    for (int x = from; x < to; ++x) {
        const std::int16_t luma = multiplyHigh(saturate((y[x] << 3) - c.yOffset), c.yFactor);
        const std::int16_t cu = saturate((u[x / 2] << 3) - chromaOffset);
        const std::int16_t cv = saturate((v[x / 2] << 3) - chromaOffset);
        const std::int16_t green = saturate(multiplyHigh(cu, c.greenFromU) + multiplyHigh(cv, c.greenFromV));
        std::uint8_t* pixel = out + 4 * x;
        pixel[0] = toByte(saturate(luma + multiplyHigh(cu, c.blueFromU)));
        pixel[1] = toByte(saturate(luma + green));
        pixel[2] = toByte(saturate(luma + multiplyHigh(cv, c.redFromV)));
        pixel[3] = 255;
    }
}

#ifdef ORVANE_YUV_AVX2
// One colour channel of 32 pixels from the luma of the even and odd ones and their shared chroma
// term: the pixels back in order, as bytes (each 128-bit half holds 16 pixels in order).
__attribute__((target("avx2"), always_inline)) inline __m256i channelBytes(__m256i even, __m256i odd, __m256i chroma) {
    const __m256i evenSum = _mm256_adds_epi16(even, chroma);
    const __m256i oddSum = _mm256_adds_epi16(odd, chroma);
    return _mm256_packus_epi16(_mm256_unpacklo_epi16(evenSum, oddSum), _mm256_unpackhi_epi16(evenSum, oddSum));
}

// 32 pixels per step: luma splits into even and odd pixels, each 16 words beside the 16 chroma
// words of their pair, so one chroma term serves two pixels as in libswscale.
__attribute__((target("avx2"))) void convertAvx2(const Planes& planes, const Coefficients& c,
                                                 const graphics::PixelRegion& target) {
    const int width = target.size.width;
    const int vectorWidth = width & ~31;
    const __m256i yOffset = _mm256_set1_epi16(c.yOffset);
    const __m256i yFactor = _mm256_set1_epi16(c.yFactor);
    const __m256i blueFromU = _mm256_set1_epi16(c.blueFromU);
    const __m256i redFromV = _mm256_set1_epi16(c.redFromV);
    const __m256i greenFromU = _mm256_set1_epi16(c.greenFromU);
    const __m256i greenFromV = _mm256_set1_epi16(c.greenFromV);
    const __m256i offset = _mm256_set1_epi16(chromaOffset);
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xFF));
    for (int row = 0; row < target.size.height; ++row) {
        const std::uint8_t* y = planes.y + static_cast<std::ptrdiff_t>(row) * planes.yStride;
        const std::uint8_t* u = planes.u + static_cast<std::ptrdiff_t>(row / 2) * planes.uStride;
        const std::uint8_t* v = planes.v + static_cast<std::ptrdiff_t>(row / 2) * planes.vStride;
        std::uint8_t* out = target.row(row);
        for (int x = 0; x < vectorWidth; x += 32) {
            const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
            const __m256i cu = _mm256_subs_epi16(
                _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2))), 3),
                offset);
            const __m256i cv = _mm256_subs_epi16(
                _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2))), 3),
                offset);
            const __m256i even = _mm256_mulhi_epi16(
                _mm256_subs_epi16(_mm256_slli_epi16(_mm256_and_si256(luma, lowBytes), 3), yOffset), yFactor);
            const __m256i odd =
                _mm256_mulhi_epi16(_mm256_subs_epi16(_mm256_slli_epi16(_mm256_srli_epi16(luma, 8), 3), yOffset), yFactor);
            const __m256i blue = _mm256_mulhi_epi16(cu, blueFromU);
            const __m256i red = _mm256_mulhi_epi16(cv, redFromV);
            const __m256i green = _mm256_adds_epi16(_mm256_mulhi_epi16(cu, greenFromU), _mm256_mulhi_epi16(cv, greenFromV));
            const __m256i b = channelBytes(even, odd, blue);
            const __m256i g = channelBytes(even, odd, green);
            const __m256i r = channelBytes(even, odd, red);
            const __m256i blueGreenLow = _mm256_unpacklo_epi8(b, g);
            const __m256i blueGreenHigh = _mm256_unpackhi_epi8(b, g);
            const __m256i redAlphaLow = _mm256_unpacklo_epi8(r, opaque);
            const __m256i redAlphaHigh = _mm256_unpackhi_epi8(r, opaque);
            const __m256i p0 = _mm256_unpacklo_epi16(blueGreenLow, redAlphaLow);    // pixels 0-3 | 16-19
            const __m256i p1 = _mm256_unpackhi_epi16(blueGreenLow, redAlphaLow);    // 4-7 | 20-23
            const __m256i p2 = _mm256_unpacklo_epi16(blueGreenHigh, redAlphaHigh);  // 8-11 | 24-27
            const __m256i p3 = _mm256_unpackhi_epi16(blueGreenHigh, redAlphaHigh);  // 12-15 | 28-31
            auto* pixels = reinterpret_cast<__m256i*>(out + 4 * x);
            _mm256_storeu_si256(pixels + 0, _mm256_permute2x128_si256(p0, p1, 0x20));
            _mm256_storeu_si256(pixels + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
            _mm256_storeu_si256(pixels + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
            _mm256_storeu_si256(pixels + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
        }
        convertRowScalar(y, u, v, out, vectorWidth, width, c);
    }
}
#endif

}  // namespace

Coefficients coefficients(const int matrix[4], bool fullRange) {
    std::int64_t redFromV = matrix[0];
    std::int64_t blueFromU = matrix[1];
    std::int64_t greenFromU = -std::int64_t(matrix[2]);
    std::int64_t greenFromV = -std::int64_t(matrix[3]);
    std::int64_t luma = 1 << 16;
    std::int64_t lumaOffset = 0;
    if (!fullRange) {
        // Limited range: luma 16 to 235 stretches over 0 to 255.
        luma = luma * 255 / 219;
        lumaOffset = 16 << 16;
    } else {
        // Full-range chroma spans 255 steps instead of 224.
        redFromV = redFromV * 224 / 255;
        blueFromU = blueFromU * 224 / 255;
        greenFromU = greenFromU * 224 / 255;
        greenFromV = greenFromV * 224 / 255;
    }
    return {roundToFactor(lumaOffset * (1 << 3)), roundToFactor(luma * (1 << 13)),   roundToFactor(blueFromU * (1 << 13)),
            roundToFactor(redFromV * (1 << 13)),  roundToFactor(greenFromU * (1 << 13)), roundToFactor(greenFromV * (1 << 13))};
}

bool isAvailable() {
#ifdef ORVANE_YUV_AVX2
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

void convertScalar(const Planes& planes, const Coefficients& c, const graphics::PixelRegion& target) {
    for (int row = 0; row < target.size.height; ++row) {
        convertRowScalar(planes.y + static_cast<std::ptrdiff_t>(row) * planes.yStride,
                         planes.u + static_cast<std::ptrdiff_t>(row / 2) * planes.uStride,
                         planes.v + static_cast<std::ptrdiff_t>(row / 2) * planes.vStride, target.row(row), 0,
                         target.size.width, c);
    }
}

void convert(const Planes& planes, const Coefficients& c, const graphics::PixelRegion& target) {
#ifdef ORVANE_YUV_AVX2
    if (isAvailable()) {
        convertAvx2(planes, c, target);
        return;
    }
#endif
    convertScalar(planes, c, target);
}

}  // namespace orvane::platform::media::Yuv420Converter
