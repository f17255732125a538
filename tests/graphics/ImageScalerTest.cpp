#include "platform/graphics/ImageScaler.h"

#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "platform/media/AvHandles.h"
#include "platform/media/FrameConverter.h"

namespace orvane::platform::graphics {
namespace {

// What one scaler makes of the whole picture in one call, for comparison.
Image scaledInOnePiece(const Image& image, PixelSize size) {
    media::AvFrame frame = media::makeAvFrame();
    media::FrameConverter::describeBgra(*frame, image.pixels(), image.stride(), image.size());
    Image scaled(size);
    media::FrameConverter::Scaler scaler;
    EXPECT_TRUE(media::FrameConverter::draw(*frame, {0, 0, image.width(), image.height()},
                                            {scaled.pixels(), scaled.stride(), size},
                                            media::FrameConverter::Quality::picture, scaler)
                    .ok());
    return scaled;
}

TEST(ImageScaler, LargePicturesComeOutAsOneScalerMakesThemWhole) {
    // Noise, so that every coefficient and every rounding shows; shrinking a little (bicubic)
    // and a lot (area averaging), to an odd number of rows.
    Image picture({1920, 1080});
    std::mt19937 noise(7);
    for (int y = 0; y < picture.height(); ++y) {
        std::uint8_t* row = picture.row(y);
        for (int x = 0; x < picture.width() * Image::bytesPerPixel; ++x) row[x] = static_cast<std::uint8_t>(noise());
    }
    for (PixelSize size : {PixelSize{1600, 1001}, PixelSize{1280, 720}, PixelSize{1800, 1013}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        auto scaled = ImageScaler::scaled(picture, size);
        ASSERT_TRUE(scaled.ok()) << scaled.error().message;
        const Image whole = scaledInOnePiece(picture, size);
        EXPECT_TRUE(std::equal(scaled->pixels(), scaled->pixels() + scaled->stride() * size.height, whole.pixels()));
    }
}

}  // namespace
}  // namespace orvane::platform::graphics
