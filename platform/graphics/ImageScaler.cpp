/*
 * Resamples a picture by wrapping its pixels in an FFmpeg frame and passing that to the frame
 * converter; fitting only works out a target size and then takes the same path.
 */
#include "platform/graphics/ImageScaler.h"

#include "platform/media/AvHandles.h"
#include "platform/media/FrameConverter.h"

namespace orvane::platform::graphics::ImageScaler {

using media::AvFrame;
using media::makeAvFrame;
namespace FrameConverter = media::FrameConverter;

Result<Image> scaled(const Image& image, PixelSize size) {
    if (image.size() == size) return image;
    if (image.empty()) return commonError("cannot scale an empty picture");
    // A frame that borrows the picture's pixels, so that one converter serves decoded frames and pictures.
    AvFrame frame = makeAvFrame();
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = image.width();
    frame->height = image.height();
    frame->color_range = AVCOL_RANGE_JPEG;
    frame->colorspace = AVCOL_SPC_RGB;
    // AVFrame has only mutable data pointers, hence the cast. No buffer reference is set, so
    // freeing the frame does not free the pixels, which `image` keeps owning.
    frame->data[0] = const_cast<std::uint8_t*>(image.pixels());
    frame->linesize[0] = static_cast<int>(image.stride());
    return FrameConverter::toImage(*frame, size);
}

Result<Image> fitted(const Image& image, PixelSize bound) { return scaled(image, image.size().fittedWithin(bound)); }

}  // namespace orvane::platform::graphics::ImageScaler
