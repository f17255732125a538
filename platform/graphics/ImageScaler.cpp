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
    AvFrame frame = makeAvFrame();
    if (!frame) return frame;
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = image.width();
    frame->height = image.height();
    frame->color_range = AVCOL_RANGE_JPEG;
    frame->colorspace = AVCOL_SPC_RGB;
    frame->data[0] = const_cast<std::uint8_t*>(image.pixels());
    frame->linesize[0] = static_cast<int>(image.stride());
    return frame;
}

}  // namespace

Result<Image> scaled(const Image& image, PixelSize size) {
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

Result<Image> fitted(const Image& image, PixelSize bound) { return scaled(image, image.size().fittedWithin(bound)); }

}  // namespace orvane::platform::graphics::ImageScaler
