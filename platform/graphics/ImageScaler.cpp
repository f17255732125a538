/*
 * Resamples pictures by wrapping their pixels in a frame and handing it to FrameConverter. One-off
 * scaling returns a new picture, while Resampler draws into the caller's memory and passes the
 * same scaler each time.
 */
#include "platform/graphics/ImageScaler.h"

#include "platform/media/AvHandles.h"
#include "platform/media/FrameConverter.h"

namespace orvane::platform::graphics::ImageScaler {

using media::AvFrame;
using media::makeAvFrame;
namespace FrameConverter = media::FrameConverter;

namespace {

// A frame that borrows the picture's pixels, so that one converter serves decoded frames and pictures.
AvFrame borrowingFrame(const Image& image) {
    // The frame points at the image's pixels, so the image must outlive it. A failed allocation is
    // returned as a null frame, which both callers turn into an error.
    AvFrame frame = makeAvFrame();
    if (frame) FrameConverter::describeBgra(*frame, image.pixels(), image.stride(), image.size());
    return frame;
}

}  // namespace

Result<Image> scaled(const Image& image, PixelSize size) {
    // Tested before emptiness, so an empty picture asked for at its own size is returned, not
    // refused.
    if (image.size() == size) return image;
    if (image.empty()) return commonError("cannot scale an empty picture");
    AvFrame frame = borrowingFrame(image);
    if (!frame) return commonError("out of memory for a frame");
    return FrameConverter::toImage(*frame, size);
}

Result<void> Resampler::draw(const Image& image, const PixelRegion& target) {
    if (image.empty()) return commonError("cannot scale an empty picture");
    AvFrame frame = borrowingFrame(image);
    if (!frame) return commonError("out of memory for a frame");
    return FrameConverter::draw(*frame, {0, 0, image.width(), image.height()}, target, FrameConverter::Quality::playback,
                                scaler_);
}

// A picture already within the bound keeps its size, so scaled just copies it.
Result<Image> fitted(const Image& image, PixelSize bound) { return scaled(image, image.size().fittedWithin(bound)); }

}  // namespace orvane::platform::graphics::ImageScaler
