/*
 * Turns rows of 4:2:0 planes into BGRA with 16-bit arithmetic, working along each row from the
 * widest vector step down to single pixels. coefficients() reduces a colour matrix and range to
 * six factors, which convert() passes to the row functions; each vector one returns the column
 * where it stopped, and the next narrower one carries on from there. The vector and scalar rows
 * must agree operation for operation, rounding and saturation included, or a seam could show where
 * one takes over from another. The processor check is made once and shared by convert() and
 * isAvailable().
 */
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
    // Adding half before the shift rounds to nearest: the limited-range luma factor, 76309 in
    // 16.16, comes to 9538.6 here and becomes 9539. The clamp holds a weight of 4.0 or more at
    // 0x7FFF, where a plain cast would wrap it to a negative factor.
    const std::int64_t rounded = (value + (1 << 15)) >> 16;
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(rounded, -0x8000, 0x7FFF));
}

// The 16-bit operations of the vector code, one lane at a time.
std::int16_t saturate(int value) { return static_cast<std::int16_t>(std::clamp(value, -0x8000, 0x7FFF)); }
// Keeps the upper half of the 32-bit product and rounds down, as the vector mulhi does: -1 times 1
// gives -1, not 0. An input in eighths (2^3) times a factor scaled by 2^13 carries 2^16 in all, so
// what is left is in whole colour steps.
std::int16_t multiplyHigh(std::int16_t a, std::int16_t b) { return static_cast<std::int16_t>((int(a) * int(b)) >> 16); }
std::uint8_t toByte(std::int16_t value) { return static_cast<std::uint8_t>(std::clamp<int>(value, 0, 255)); }

// Chroma is centred on 128, in eighths.
constexpr std::int16_t chromaOffset = 128 << 3;

// Converts columns `from` up to but not including `to`. The pointers are those of the row's start,
// not of column `from`, since x indexes them all.
void convertRowScalar(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out, int from,
                      int to, const Coefficients& c) {
    for (int x = from; x < to; ++x) {
        // Limited-range white, y = 235: 1880 - 128 = 1752, times 9539 and shifted by 16 gives 255.
        // Black, y = 16, gives 0.
        const std::int16_t luma = multiplyHigh(saturate((y[x] << 3) - c.yOffset), c.yFactor);
        // Two neighbouring pixels share a chroma sample, so x = 6 and x = 7 both read index 3. A
        // sample of 138 becomes 80; with a factor of 1.5 (12288) it adds 15 to its channel, while
        // 128 adds nothing.
        const std::int16_t cu = saturate((u[x / 2] << 3) - chromaOffset);
        const std::int16_t cv = saturate((v[x / 2] << 3) - chromaOffset);
        // The two green terms are summed and saturated before luma joins them, in the same order
        // as the vector code. Adding all three at once could differ when a sum saturates.
        const std::int16_t green = saturate(multiplyHigh(cu, c.greenFromU) + multiplyHigh(cv, c.greenFromV));
        std::uint8_t* pixel = out + 4 * x;
        pixel[0] = toByte(saturate(luma + multiplyHigh(cu, c.blueFromU)));
        pixel[1] = toByte(saturate(luma + green));
        pixel[2] = toByte(saturate(luma + multiplyHigh(cv, c.redFromV)));
        pixel[3] = 255;
    }
}

#ifdef ORVANE_YUV_AVX2
// Both vector widths work alike: luma splits into even and odd pixels, each as many words as
// there are chroma words of their pairs, so one chroma term serves two pixels as in libswscale;
// the sums go back in pixel order as bytes, 16 pixels in order in each 128-bit lane, and the
// lanes' BGRA pixels are put in order on the way out.

// One colour channel from the luma of the even and odd pixels and their shared chroma term.
__attribute__((target("avx2"), always_inline)) inline __m256i channelBytes(__m256i even, __m256i odd, __m256i chroma) {
    // Saturating addition keeps an extreme sum at the end of the 16-bit range, so that the pack
    // below still clamps it to 0 or 255 on the correct side.
    const __m256i evenSum = _mm256_adds_epi16(even, chroma);
    const __m256i oddSum = _mm256_adds_epi16(odd, chroma);
    // Interleaving the words restores the order 0, 1, 2 and so on, and the unsigned pack clamps
    // them to bytes. Both work within 128-bit lanes, and since the unpacked halves of a lane are
    // packed back into that same lane, no lane permute is needed here.
    return _mm256_packus_epi16(_mm256_unpacklo_epi16(evenSum, oddSum), _mm256_unpackhi_epi16(evenSum, oddSum));
}

// 32 pixels per step from `x`; returns where it stopped.
__attribute__((target("avx2"))) int convertRowAvx2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                                   std::uint8_t* out, int x, int width, const Coefficients& c) {
    const __m256i yOffset = _mm256_set1_epi16(c.yOffset);
    const __m256i yFactor = _mm256_set1_epi16(c.yFactor);
    const __m256i blueFromU = _mm256_set1_epi16(c.blueFromU);
    const __m256i redFromV = _mm256_set1_epi16(c.redFromV);
    const __m256i greenFromU = _mm256_set1_epi16(c.greenFromU);
    const __m256i greenFromV = _mm256_set1_epi16(c.greenFromV);
    const __m256i offset = _mm256_set1_epi16(chromaOffset);
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xFF));
    // The bound keeps every load and store inside the row: 32 luma bytes, 16 bytes from each
    // chroma plane and 128 bytes of output. A remainder under 32 pixels is left to the scalar
    // code.
    for (; x + 32 <= width; x += 32) {
        const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
        // Sixteen chroma bytes widen to sixteen words, so word i belongs to pixels 2i and 2i + 1,
        // the same positions that `even` and `odd` hold in their word i.
        const __m256i cu = _mm256_subs_epi16(
            _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2))), 3), offset);
        const __m256i cv = _mm256_subs_epi16(
            _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2))), 3), offset);
        // In each 16-bit word the low byte is the even pixel and the high byte the odd one. The
        // mask picks the first and the shift below picks the second, and both end up as
        // zero-extended words.
        const __m256i even =
            _mm256_mulhi_epi16(_mm256_subs_epi16(_mm256_slli_epi16(_mm256_and_si256(luma, lowBytes), 3), yOffset), yFactor);
        const __m256i odd =
            _mm256_mulhi_epi16(_mm256_subs_epi16(_mm256_slli_epi16(_mm256_srli_epi16(luma, 8), 3), yOffset), yFactor);
        const __m256i blue = _mm256_mulhi_epi16(cu, blueFromU);
        const __m256i red = _mm256_mulhi_epi16(cv, redFromV);
        const __m256i green = _mm256_adds_epi16(_mm256_mulhi_epi16(cu, greenFromU), _mm256_mulhi_epi16(cv, greenFromV));
        const __m256i b = channelBytes(even, odd, blue);
        const __m256i g = channelBytes(even, odd, green);
        const __m256i r = channelBytes(even, odd, red);
        // Bytes are paired as B,G and R,A, then the pairs are interleaved as words, which gives B,
        // G, R, A in memory for each pixel.
        const __m256i blueGreenLow = _mm256_unpacklo_epi8(b, g);
        const __m256i blueGreenHigh = _mm256_unpackhi_epi8(b, g);
        const __m256i redAlphaLow = _mm256_unpacklo_epi8(r, opaque);
        const __m256i redAlphaHigh = _mm256_unpackhi_epi8(r, opaque);
        const __m256i p0 = _mm256_unpacklo_epi16(blueGreenLow, redAlphaLow);    // pixels 0-3 | 16-19
        const __m256i p1 = _mm256_unpackhi_epi16(blueGreenLow, redAlphaLow);    // 4-7 | 20-23
        const __m256i p2 = _mm256_unpacklo_epi16(blueGreenHigh, redAlphaHigh);  // 8-11 | 24-27
        const __m256i p3 = _mm256_unpackhi_epi16(blueGreenHigh, redAlphaHigh);  // 12-15 | 28-31
        auto* pixels = reinterpret_cast<__m256i*>(out + 4 * x);
        // 0x20 joins the low lanes of its two inputs and 0x31 the high lanes. The low lanes hold
        // pixels 0-15, so they fill the first two stores, and the high lanes hold 16-31 for the
        // last two.
        _mm256_storeu_si256(pixels + 0, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(pixels + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(pixels + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(pixels + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    return x;
}

// Enables these instructions for single functions, leaving the rest of the file at the build's
// baseline. Functions marked this way may be called only after vectorLevel() has found the
// processor able to run them.
#define ORVANE_AVX512 "avx512f,avx512bw,avx2"

// The 512-bit counterpart of channelBytes. It carries the same target list as its caller because a
// forced inline fails to compile when the caller lacks the callee's instruction sets.
__attribute__((target(ORVANE_AVX512), always_inline)) inline __m512i channelBytes512(__m512i even, __m512i odd,
                                                                                    __m512i chroma) {
    const __m512i evenSum = _mm512_adds_epi16(even, chroma);
    const __m512i oddSum = _mm512_adds_epi16(odd, chroma);
    return _mm512_packus_epi16(_mm512_unpacklo_epi16(evenSum, oddSum), _mm512_unpackhi_epi16(evenSum, oddSum));
}

// Picks 128-bit lanes of `a` and `b` as _mm512_shuffle_i64x2 does (in its masked form, whose
// plain form trips a false uninitialised-value warning of GCC 12).
template <int selection>
__attribute__((target(ORVANE_AVX512), always_inline)) inline __m512i lanes(__m512i a, __m512i b) {
    // The mask 0xFF takes all eight 64-bit elements from the shuffle, so the first argument, the
    // fallback for unselected elements, has no effect on the result.
    return _mm512_mask_shuffle_i64x2(a, 0xFF, a, b, selection);
}

// 64 pixels per step from `x`; returns where it stopped.
__attribute__((target(ORVANE_AVX512))) int convertRowAvx512(const std::uint8_t* y, const std::uint8_t* u,
                                                             const std::uint8_t* v, std::uint8_t* out, int x, int width,
                                                             const Coefficients& c) {
    const __m512i yOffset = _mm512_set1_epi16(c.yOffset);
    const __m512i yFactor = _mm512_set1_epi16(c.yFactor);
    const __m512i blueFromU = _mm512_set1_epi16(c.blueFromU);
    const __m512i redFromV = _mm512_set1_epi16(c.redFromV);
    const __m512i greenFromU = _mm512_set1_epi16(c.greenFromU);
    const __m512i greenFromV = _mm512_set1_epi16(c.greenFromV);
    const __m512i offset = _mm512_set1_epi16(chromaOffset);
    const __m512i lowBytes = _mm512_set1_epi16(0x00FF);
    const __m512i opaque = _mm512_set1_epi8(static_cast<char>(0xFF));
    for (; x + 64 <= width; x += 64) {
        const __m512i luma = _mm512_loadu_si512(y + x);
        const __m512i cu = _mm512_subs_epi16(
            _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + x / 2))), 3), offset);
        const __m512i cv = _mm512_subs_epi16(
            _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x / 2))), 3), offset);
        const __m512i even =
            _mm512_mulhi_epi16(_mm512_subs_epi16(_mm512_slli_epi16(_mm512_and_si512(luma, lowBytes), 3), yOffset), yFactor);
        const __m512i odd =
            _mm512_mulhi_epi16(_mm512_subs_epi16(_mm512_slli_epi16(_mm512_srli_epi16(luma, 8), 3), yOffset), yFactor);
        const __m512i blue = _mm512_mulhi_epi16(cu, blueFromU);
        const __m512i red = _mm512_mulhi_epi16(cv, redFromV);
        const __m512i green = _mm512_adds_epi16(_mm512_mulhi_epi16(cu, greenFromU), _mm512_mulhi_epi16(cv, greenFromV));
        const __m512i b = channelBytes512(even, odd, blue);
        const __m512i g = channelBytes512(even, odd, green);
        const __m512i r = channelBytes512(even, odd, red);
        const __m512i blueGreenLow = _mm512_unpacklo_epi8(b, g);
        const __m512i blueGreenHigh = _mm512_unpackhi_epi8(b, g);
        const __m512i redAlphaLow = _mm512_unpacklo_epi8(r, opaque);
        const __m512i redAlphaHigh = _mm512_unpackhi_epi8(r, opaque);
        const __m512i p0 = _mm512_unpacklo_epi16(blueGreenLow, redAlphaLow);    // pixels 0-3 | 16-19 | 32-35 | 48-51
        const __m512i p1 = _mm512_unpackhi_epi16(blueGreenLow, redAlphaLow);    // 4-7 | 20-23 | 36-39 | 52-55
        const __m512i p2 = _mm512_unpacklo_epi16(blueGreenHigh, redAlphaHigh);  // 8-11 | 24-27 | 40-43 | 56-59
        const __m512i p3 = _mm512_unpackhi_epi16(blueGreenHigh, redAlphaHigh);  // 12-15 | 28-31 | 44-47 | 60-63
        // Each two bits of the selection name a lane, the lower two picks from the first input and
        // the upper two from the second. 0x88 takes lanes 0 and 2 of each, 0xDD lanes 1 and 3.
        const __m512i t0 = lanes<0x88>(p0, p1);  // 0-3 | 32-35 | 4-7 | 36-39
        const __m512i t1 = lanes<0x88>(p2, p3);  // 8-11 | 40-43 | 12-15 | 44-47
        const __m512i t2 = lanes<0xDD>(p0, p1);  // 16-19 | 48-51 | 20-23 | 52-55
        const __m512i t3 = lanes<0xDD>(p2, p3);  // 24-27 | 56-59 | 28-31 | 60-63
        std::uint8_t* pixels = out + 4 * x;
        // A second round of the same picks finishes the sort: lanes 0 and 2 of t0 and t1 are
        // pixels 0-3, 4-7, 8-11 and 12-15. Lanes 1 and 3 of that pair are pixels 32-47, hence
        // their store at byte 128.
        _mm512_storeu_si512(pixels, lanes<0x88>(t0, t1));
        _mm512_storeu_si512(pixels + 64, lanes<0x88>(t2, t3));
        _mm512_storeu_si512(pixels + 128, lanes<0xDD>(t0, t1));
        _mm512_storeu_si512(pixels + 192, lanes<0xDD>(t2, t3));
    }
    return x;
}

enum class Vector { none, avx2, avx512 };

Vector vectorLevel() {
    // Worked out on the first call and kept; initialisation of a local static is thread-safe. Both
    // AVX-512 features are required because the byte and word operations belong to avx512bw.
    static const Vector level = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f") ? Vector::avx512
                                : __builtin_cpu_supports("avx2")                                        ? Vector::avx2
                                                                                                        : Vector::none;
    return level;
}
#endif

}  // namespace

Coefficients coefficients(const int matrix[4], bool fullRange) {
    std::int64_t redFromV = matrix[0];
    std::int64_t blueFromU = matrix[1];
    // The matrix gives the green weights as positive amounts to take away. Negating them here lets
    // the row code add every chroma term.
    std::int64_t greenFromU = -std::int64_t(matrix[2]);
    std::int64_t greenFromV = -std::int64_t(matrix[3]);
    std::int64_t luma = 1 << 16;
    std::int64_t lumaOffset = 0;
    if (!fullRange) {
        // Limited range: luma 16 to 235 stretches over 0 to 255.
        luma = luma * 255 / 219;
        // Still in 16.16 here; the factor of 8 below turns it into 128, which is 16 in the eighths
        // that luma is held in.
        lumaOffset = 16 << 16;
    } else {
        // Full-range chroma spans 255 steps instead of 224.
        redFromV = redFromV * 224 / 255;
        blueFromU = blueFromU * 224 / 255;
        greenFromU = greenFromU * 224 / 255;
        greenFromV = greenFromV * 224 / 255;
    }
    // The initialiser follows the field order of Coefficients, with blue before red although the
    // matrix lists red first. All six are 16-bit integers, so a swapped pair would compile and
    // merely exchange colours.
    return {roundToFactor(lumaOffset * (1 << 3)), roundToFactor(luma * (1 << 13)),   roundToFactor(blueFromU * (1 << 13)),
            roundToFactor(redFromV * (1 << 13)),  roundToFactor(greenFromU * (1 << 13)), roundToFactor(greenFromV * (1 << 13))};
}

bool isAvailable() {
#ifdef ORVANE_YUV_AVX2
    return vectorLevel() != Vector::none;
#else
    return false;
#endif
}

void convertScalar(const Planes& planes, const Coefficients& c, const graphics::PixelRegion& target) {
    for (int row = 0; row < target.size.height; ++row) {
        // Rows 0 and 1 share chroma row 0, rows 2 and 3 share row 1. The row number is widened
        // before multiplying so that a large offset does not overflow int.
        convertRowScalar(planes.y + static_cast<std::ptrdiff_t>(row) * planes.yStride,
                         planes.u + static_cast<std::ptrdiff_t>(row / 2) * planes.uStride,
                         planes.v + static_cast<std::ptrdiff_t>(row / 2) * planes.vStride, target.row(row), 0,
                         target.size.width, c);
    }
}

void convert(const Planes& planes, const Coefficients& c, const graphics::PixelRegion& target) {
#ifdef ORVANE_YUV_AVX2
    const Vector level = vectorLevel();
#endif
    const int width = target.size.width;
    for (int row = 0; row < target.size.height; ++row) {
        const std::uint8_t* y = planes.y + static_cast<std::ptrdiff_t>(row) * planes.yStride;
        const std::uint8_t* u = planes.u + static_cast<std::ptrdiff_t>(row / 2) * planes.uStride;
        const std::uint8_t* v = planes.v + static_cast<std::ptrdiff_t>(row / 2) * planes.vStride;
        std::uint8_t* out = target.row(row);
        int x = 0;
#ifdef ORVANE_YUV_AVX2
        // With a width of 100, AVX-512 converts columns 0-63, AVX2 takes 64-95 and the scalar code
        // finishes 96-99. Each vector stop is a multiple of 32 and therefore even, so the next
        // function starts on a whole chroma pair.
        if (level == Vector::avx512) x = convertRowAvx512(y, u, v, out, x, width, c);
        if (level != Vector::none) x = convertRowAvx2(y, u, v, out, x, width, c);
#endif
        // Without vector support x is still 0 here and the whole row is converted by this call;
        // when the vector code reached the end, its loop does not run.
        convertRowScalar(y, u, v, out, x, width, c);
    }
}

}  // namespace orvane::platform::media::Yuv420Converter
