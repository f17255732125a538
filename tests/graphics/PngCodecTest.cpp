/*
 * Encodes small pictures to PNG bytes in memory and decodes them again, expecting each pixel back
 * exactly, alpha included. It also checks that an empty picture, a truncated file and arbitrary
 * bytes give errors instead of pictures.
 */
#include "platform/graphics/PngCodec.h"

#include <gtest/gtest.h>

namespace orvane::platform::graphics {
namespace {

TEST(PngCodec, RoundTripKeepsEveryPixelAndAlpha) {
    // Translucent pictures keep their alpha; opaque ones are written without it and read back opaque.
    for (const bool opaque : {false, true}) {
        SCOPED_TRACE(opaque ? "opaque" : "translucent");
        Image image(PixelSize{7, 5});
        // The factors keep each channel within a byte: at most 180, 200 and 168, with alpha
        // falling from 255 to 135. Channels vary differently over x and y, so swapped channels or
        // rows would show.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                image.setPixel(x, y, Bgra{static_cast<std::uint8_t>(x * 30), static_cast<std::uint8_t>(y * 50),
                                          static_cast<std::uint8_t>(x * y * 7),
                                          static_cast<std::uint8_t>(opaque ? 255 : 255 - x * 20)});
        auto bytes = PngCodec::encode(image);
        ASSERT_TRUE(bytes) << bytes.error().message;
        EXPECT_TRUE(PngCodec::hasSignature(*bytes));
        auto decoded = PngCodec::decode(*bytes);
        ASSERT_TRUE(decoded) << decoded.error().message;
        ASSERT_EQ(decoded->size(), image.size());
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) EXPECT_EQ(decoded->pixel(x, y), image.pixel(x, y)) << x << "," << y;
    }
}

TEST(PngCodec, RefusesEmptyPicturesAndDamagedFiles) {
    EXPECT_FALSE(PngCodec::encode(Image()));
    auto bytes = PngCodec::encode(Image(PixelSize{4, 4}));
    ASSERT_TRUE(bytes);
    // The first half still holds the PNG signature, so decode has to notice the missing data
    // itself.
    bytes->resize(bytes->size() / 2);
    EXPECT_FALSE(PngCodec::decode(*bytes));
    const std::vector<std::uint8_t> garbage(64, 0x42);
    EXPECT_FALSE(PngCodec::hasSignature(garbage));
    EXPECT_FALSE(PngCodec::decode(garbage));
}

}  // namespace
}  // namespace orvane::platform::graphics
