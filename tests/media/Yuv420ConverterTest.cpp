/*
 * Converts random YUV 4:2:0 pictures to BGRA and compares the bytes with two references:
 * libswscale's output for the same picture and matrix, and the converter's own scalar routine.
 * Picture owns the source planes and Target the destination rows, both with padded strides, so
 * stride handling is tested along with the arithmetic. fromSwscale returns tightly packed rows, so
 * the same pixel sits at different offsets in the two buffers. No tolerance is allowed; one
 * differing byte fails a test.
 */
#include "platform/media/Yuv420Converter.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace orvane::platform::media {
namespace {

using graphics::PixelRegion;

// A random picture in padded planes, with the extremes of every plane in its first pixels.
struct Picture {
    int width = 0;
    int height = 0;
    int yStride = 0;
    int chromaStride = 0;
    std::vector<std::uint8_t> y, u, v;

    // Width and height must be even, because the chroma planes hold w / 2 by h / 2 samples. The
    // seed comes from the size, so a failing size gives the same picture on the next run.
    Picture(int w, int h) : width(w), height(h), yStride(w + 24), chromaStride(w / 2 + 40) {
        std::mt19937 random(static_cast<unsigned>(w * 7919 + h));
        std::uniform_int_distribution<int> byte(0, 255);
        y.resize(static_cast<std::size_t>(yStride) * h);
        u.resize(static_cast<std::size_t>(chromaStride) * h / 2);
        v.resize(u.size());
        // The padding is filled with noise too, so a converter that strays past a row's end picks
        // up random values.
        for (auto* plane : {&y, &u, &v}) {
            for (auto& value : *plane) value = static_cast<std::uint8_t>(byte(random));
        }
        const std::uint8_t extremes[][3] = {{0, 0, 0}, {255, 255, 255}, {0, 255, 0}, {255, 0, 255}, {16, 128, 128}, {235, 240, 16}};
        // One chroma sample covers two luma columns, so triple i goes to luma column 2 * i and
        // chroma column i. A picture 2 pixels wide has room for the first triple only.
        for (int i = 0; i < 6 && 2 * i < w; ++i) {
            y[static_cast<std::size_t>(2 * i)] = extremes[i][0];
            u[static_cast<std::size_t>(i)] = extremes[i][1];
            v[static_cast<std::size_t>(i)] = extremes[i][2];
        }
    }
    Yuv420Converter::Planes planes() const { return {y.data(), u.data(), v.data(), yStride, chromaStride, chromaStride}; }
};

// BGRA rows with padding that must stay untouched.
struct Target {
    int width;
    int height;
    std::size_t stride;
    std::vector<std::uint8_t> bytes;
    // The size of bytes is computed from stride, which therefore has to stay declared before it.
    // For w = 64 a row has 256 pixel bytes and a stride of 268.
    Target(int w, int h) : width(w), height(h), stride(static_cast<std::size_t>(w) * 4 + 12), bytes(stride * h, 0xA5) {}
    PixelRegion region() { return {bytes.data(), stride, {width, height}}; }
};

std::vector<std::uint8_t> fromSwscale(const Picture& picture, int colourspace, bool fullRange) {
    SwsContext* context = sws_getContext(picture.width, picture.height, AV_PIX_FMT_YUV420P, picture.width, picture.height,
                                         AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int* matrix = sws_getCoefficients(colourspace);
    // The source range follows fullRange while the RGB side is full range in both cases.
    // Brightness 0 and 1 << 16 for contrast and saturation, which is 1.0 in 16.16 fixed point,
    // leave the picture unadjusted.
    sws_setColorspaceDetails(context, matrix, fullRange ? 1 : 0, matrix, 1, 0, 1 << 16, 1 << 16);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(picture.width) * picture.height * 4);
    const std::uint8_t* source[4] = {picture.y.data(), picture.u.data(), picture.v.data(), nullptr};
    const int sourceStride[4] = {picture.yStride, picture.chromaStride, picture.chromaStride, 0};
    std::uint8_t* destination[4] = {out.data(), nullptr, nullptr, nullptr};
    const int destinationStride[4] = {picture.width * 4, 0, 0, 0};
    sws_scale(context, source, sourceStride, 0, picture.height, destination, destinationStride);
    sws_freeContext(context);
    return out;
}

TEST(Yuv420Converter, GivesLibswscalesPictureToTheBit) {
    struct Case {
        int colourspace;
        bool fullRange;
        int width;
        int height;
    };
    const Case cases[] = {
        {SWS_CS_ITU709, false, 1920, 4}, {SWS_CS_ITU709, true, 256, 6}, {SWS_CS_ITU601, false, 80, 8},
        {SWS_CS_ITU601, true, 48, 2},    {SWS_CS_BT2020, false, 96, 4}, {SWS_CS_SMPTE240M, false, 64, 2},
    };
    for (const auto& c : cases) {
        const std::string where = "colourspace " + std::to_string(c.colourspace) + (c.fullRange ? " full" : " limited") +
                                  " " + std::to_string(c.width) + "x" + std::to_string(c.height);
        const Picture picture(c.width, c.height);
        Target target(c.width, c.height);
        Yuv420Converter::convert(picture.planes(),
                                 Yuv420Converter::coefficients(sws_getCoefficients(c.colourspace), c.fullRange),
                                 target.region());
        const auto expected = fromSwscale(picture, c.colourspace, c.fullRange);
        int differing = 0;
        for (int row = 0; row < c.height; ++row) {
            for (int x = 0; x < c.width * 4; ++x) {
                const std::size_t at = static_cast<std::size_t>(row) * c.width * 4 + x;
                // The count goes up only for bytes that differ, and the first three are reported
                // one by one. Later ones are still counted, so the check after the loops gives the
                // total.
                if (target.bytes[row * target.stride + x] != expected[at] && ++differing <= 3) {
                    ADD_FAILURE() << where << ": byte " << x << " of row " << row << " is "
                                  << int(target.bytes[row * target.stride + x]) << ", libswscale gives " << int(expected[at]);
                }
            }
            // This is the first byte after the row's pixels, the one a write running over the end
            // would hit first.
            EXPECT_EQ(target.bytes[row * target.stride + c.width * 4], 0xA5) << where << ": row padding written";
        }
        EXPECT_EQ(differing, 0) << where;
    }
}

TEST(Yuv420Converter, RowEndsMatchTheVectorWork) {
    // Widths that leave 2 to 30 pixels after the last 32-pixel step, and one too narrow for any.
    for (int width : {2, 34, 62, 100, 1918}) {
        const Picture picture(width, 4);
        Target vector(width, 4);
        Target scalar(width, 4);
        const auto coefficients = Yuv420Converter::coefficients(sws_getCoefficients(SWS_CS_ITU709), false);
        Yuv420Converter::convert(picture.planes(), coefficients, vector.region());
        Yuv420Converter::convertScalar(picture.planes(), coefficients, scalar.region());
        // Whole buffers are compared, padding included, so a vector step that writes past the
        // row's end shows up here as well.
        EXPECT_EQ(vector.bytes, scalar.bytes) << "width " << width;
    }
}

}  // namespace
}  // namespace orvane::platform::media
