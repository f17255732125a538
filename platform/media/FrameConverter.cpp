#include "platform/media/FrameConverter.h"

#include "platform/media/AvHandles.h"

namespace orvane::platform::media::FrameConverter {
namespace {

// The full-range ("J") formats are deprecated spellings of the limited ones plus a range.
AVPixelFormat withoutRangeAlias(AVPixelFormat format, bool& fullRange) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
        default: return format;
    }
}

int swsColourspace(const AVFrame& frame) {
    switch (frame.colorspace) {
        case AVCOL_SPC_BT709: return SWS_CS_ITU709;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_BT470BG: return SWS_CS_ITU601;
        case AVCOL_SPC_FCC: return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
        // Untagged material follows the broadcast habit: HD sizes are BT.709, smaller ones BT.601.
        default: return frame.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

}  // namespace

Result<graphics::Image> toImage(const AVFrame& frame, graphics::PixelSize size) {
    if (frame.width <= 0 || frame.height <= 0 || size.empty()) return commonError("the frame has no pixels");
    bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat format = withoutRangeAlias(static_cast<AVPixelFormat>(frame.format), fullRange);
    // Area averaging keeps fine detail from aliasing when a picture shrinks a lot.
    const bool shrinksALot = size.width * 2 < frame.width || size.height * 2 < frame.height;
    const int flags = (shrinksALot ? SWS_AREA : SWS_BICUBIC) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
    SwsHandle scaler(sws_getContext(frame.width, frame.height, format, size.width, size.height, AV_PIX_FMT_BGRA,
                                    flags, nullptr, nullptr, nullptr));
    if (!scaler) {
        return commonError(std::string("cannot convert pictures of pixel format ") +
                           (av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "unknown"));
    }
    const int* coefficients = sws_getCoefficients(swsColourspace(frame));
    sws_setColorspaceDetails(scaler.get(), coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);

    graphics::Image image(size);
    std::uint8_t* destination[4] = {image.pixels(), nullptr, nullptr, nullptr};
    const int destinationStride[4] = {static_cast<int>(image.stride()), 0, 0, 0};
    const int rows = sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, destination, destinationStride);
    if (rows != size.height) return commonError("cannot convert the frame");
    return image;
}

}  // namespace orvane::platform::media::FrameConverter
