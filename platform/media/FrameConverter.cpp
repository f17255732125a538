#include "platform/media/FrameConverter.h"

#include "platform/media/AvHandles.h"
#include "platform/media/Yuv420Converter.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "common/PromptThread.h"

extern "C" {
#include <libavutil/buffer.h>
}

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

// `height`: of the picture drawn.
int swsColourspace(const AVFrame& frame, int height) {
    switch (frame.colorspace) {
        case AVCOL_SPC_BT709: return SWS_CS_ITU709;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_BT470BG: return SWS_CS_ITU601;
        case AVCOL_SPC_FCC: return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
        // Untagged material follows the broadcast habit: HD sizes are BT.709, smaller ones BT.601.
        default: return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

int scalerFlags(const AVFrame& frame, graphics::PixelSize size, Quality quality) {
    if (quality == Quality::playback) return SWS_BILINEAR;
    // Area averaging keeps fine detail from aliasing when a picture shrinks a lot.
    const bool shrinksALot = size.width * 2 < frame.width || size.height * 2 < frame.height;
    return (shrinksALot ? SWS_AREA : SWS_BICUBIC) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
}

// Planar 4:2:0 drawn at its own size from a corner on whole chroma samples, on a processor that
// runs the vector converter.
bool drawsUnscaled(const AVFrame& frame, graphics::PixelRect source, graphics::PixelSize size) {
    bool fullRange = false;
    const AVPixelFormat format = withoutRangeAlias(static_cast<AVPixelFormat>(frame.format), fullRange);
    return format == AV_PIX_FMT_YUV420P && source.size() == size && source.x % 2 == 0 && source.y % 2 == 0 &&
           size.width % 2 == 0 && size.height % 2 == 0 && frame.linesize[0] > 0 && frame.linesize[1] > 0 &&
           frame.linesize[2] > 0 && Yuv420Converter::isAvailable();
}

}  // namespace

Scaler::~Scaler() { sws_freeContext(context_); }

Result<SwsContext*> Scaler::ready(const AVFrame& input, graphics::PixelSize size, Quality quality) {
    Scaler& scaler = *this;
    bool fullRange = input.color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat format = withoutRangeAlias(static_cast<AVPixelFormat>(input.format), fullRange);
    const int flags = scalerFlags(input, size, quality);
    const int colourspace = swsColourspace(input, input.height);
    const std::array<int, 8> wanted{input.width, input.height, format, size.width, size.height,
                                    flags,       colourspace,  int(fullRange)};
    SwsContext* context = sws_getCachedContext(scaler.context_, input.width, input.height, format, size.width,
                                               size.height, AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
    if (!context) {
        scaler.context_ = nullptr;
        return commonError(std::string("cannot convert pictures of pixel format ") +
                           (av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "unknown"));
    }
    // Setting the colour details rebuilds the conversion tables: only when something changed (a
    // rebuilt scaler starts from its defaults again).
    if (context != scaler.context_ || wanted != scaler.madeFor_) {
        const int* coefficients = sws_getCoefficients(colourspace);
        sws_setColorspaceDetails(context, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
        scaler.madeFor_ = wanted;
    }
    scaler.context_ = context;
    return context;
}

void describeBgra(AVFrame& frame, const std::uint8_t* pixels, std::size_t stride, graphics::PixelSize size) {
    frame.format = AV_PIX_FMT_BGRA;
    frame.width = size.width;
    frame.height = size.height;
    frame.color_range = AVCOL_RANGE_JPEG;
    frame.colorspace = AVCOL_SPC_RGB;
    frame.data[0] = const_cast<std::uint8_t*>(pixels);
    frame.linesize[0] = static_cast<int>(stride);
}

namespace {

void keepPixels(void*, std::uint8_t*) {}

// A frame that refers to the pixels of `planes` without owning them, as the slice interface of
// libswscale wants its frames.
AvFrame referringFrame(const AVFrame& planes, std::size_t bytes) {
    AvFrame frame = makeAvFrame();
    if (!frame) return frame;
    frame->format = planes.format;
    frame->width = planes.width;
    frame->height = planes.height;
    frame->color_range = planes.color_range;
    frame->colorspace = planes.colorspace;
    frame->data[0] = planes.data[0];
    frame->linesize[0] = planes.linesize[0];
    frame->buf[0] = av_buffer_create(planes.data[0], bytes, keepPixels, nullptr, 0);
    if (!frame->buf[0]) frame.reset();
    return frame;
}

// Large pictures are scaled in bands of rows side by side, each by a scaler of its own that
// reads the whole source: libswscale makes each row of the target from the same source rows
// and coefficients whichever scaler makes it, so the picture is the one a single scaler makes.
// A band of fewer target pixels than this costs about what a scaler of its own costs to make.
constexpr std::int64_t kBandedPixels = std::int64_t{1} << 17;
constexpr int kMostBands = 4;

int bandsFor(const AVFrame& frame, graphics::PixelSize size) {
    if (frame.format != AV_PIX_FMT_BGRA || frame.linesize[0] <= 0 || size.height < 2) return 1;
    const std::int64_t byPixels = std::int64_t{size.width} * size.height / kBandedPixels;
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<int>(std::clamp<std::int64_t>(byPixels, 1, std::min({kMostBands, processors, size.height})));
}

Result<void> drawInBands(const AVFrame& frame, const graphics::PixelRegion& target, int bands) {
    AVFrame planes{};
    describeBgra(planes, target.pixels, target.stride, target.size);
    const AvFrame source =
        referringFrame(frame, static_cast<std::size_t>(frame.linesize[0]) * static_cast<std::size_t>(frame.height));
    const AvFrame destination = referringFrame(planes, target.stride * static_cast<std::size_t>(target.size.height));
    if (!source || !destination) return commonError("out of memory for a frame");

    const auto band = [&](int index) -> Result<void> {
        const int first = static_cast<int>(std::int64_t{target.size.height} * index / bands);
        const int end = static_cast<int>(std::int64_t{target.size.height} * (index + 1) / bands);
        Scaler scaler;
        auto context = scaler.ready(frame, target.size, Quality::picture);
        if (!context) return context.error();
        int status = sws_frame_start(*context, destination.get(), source.get());
        if (status >= 0) status = sws_send_slice(*context, 0, static_cast<unsigned>(frame.height));
        if (status >= 0)
            status = sws_receive_slice(*context, static_cast<unsigned>(first), static_cast<unsigned>(end - first));
        sws_frame_end(*context);
        if (status < 0) return avError("cannot convert the frame", status);
        return {};
    };
    return sideBySide(bands, band);
}

}  // namespace

Result<void> draw(const AVFrame& frame, graphics::PixelRect source, const graphics::PixelRegion& target,
                  Quality quality, Scaler& scaler) {
    source = source.intersected({0, 0, frame.width, frame.height});
    if (source.empty() || target.empty()) return {};

    // Video drawn at its own size, as a full-screen layer mostly is, skips libswscale for a
    // converter that computes the same picture for a third to a half of the cost.
    if (quality == Quality::playback && drawsUnscaled(frame, source, target.size)) {
        bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
        (void)withoutRangeAlias(static_cast<AVPixelFormat>(frame.format), fullRange);
        const Yuv420Converter::Planes planes{
            frame.data[0] + static_cast<std::ptrdiff_t>(source.y) * frame.linesize[0] + source.x,
            frame.data[1] + static_cast<std::ptrdiff_t>(source.y / 2) * frame.linesize[1] + source.x / 2,
            frame.data[2] + static_cast<std::ptrdiff_t>(source.y / 2) * frame.linesize[2] + source.x / 2,
            frame.linesize[0],
            frame.linesize[1],
            frame.linesize[2]};
        const int* matrix = sws_getCoefficients(swsColourspace(frame, source.height));
        Yuv420Converter::convert(planes, Yuv420Converter::coefficients(matrix, fullRange), target);
        return {};
    }

    // A reference to the frame cropped to the source: the pixels stay shared, only the plane
    // pointers move (by whole chroma samples, so a crop may start a pixel early; unaligned rather than widened).
    // The whole frame, as video mostly is drawn, needs no reference at all.
    AvFrame cropped;
    const AVFrame* input = &frame;
    if (source != graphics::PixelRect{0, 0, frame.width, frame.height}) {
        cropped = makeAvFrame();
        if (!cropped) return commonError("out of memory for a frame");
        if (int status = av_frame_ref(cropped.get(), &frame); status < 0) return avError("cannot crop the frame", status);
        cropped->crop_left = static_cast<std::size_t>(source.x);
        cropped->crop_top = static_cast<std::size_t>(source.y);
        cropped->crop_right = static_cast<std::size_t>(frame.width - source.x - source.width);
        cropped->crop_bottom = static_cast<std::size_t>(frame.height - source.y - source.height);
        if (int status = av_frame_apply_cropping(cropped.get(), AV_FRAME_CROP_UNALIGNED); status < 0) return avError("cannot crop the frame", status);
        input = cropped.get();
    }

    auto context = scaler.ready(*input, target.size, quality);
    if (!context) return context.error();
    std::uint8_t* destination[4] = {target.pixels, nullptr, nullptr, nullptr};
    const int destinationStride[4] = {static_cast<int>(target.stride), 0, 0, 0};
    const int rows = sws_scale(*context, input->data, input->linesize, 0, input->height, destination, destinationStride);
    if (rows != target.size.height) return commonError("cannot convert the frame");
    return {};
}

Result<graphics::Image> toImage(const AVFrame& frame, graphics::PixelSize size) {
    if (frame.width <= 0 || frame.height <= 0 || size.empty()) return commonError("the frame has no pixels");
    // The conversion writes every pixel of the picture, alpha included.
    graphics::Image image = graphics::Image::uninitialized(size);
    const graphics::PixelRegion target{image.pixels(), image.stride(), size};
    if (const int bands = bandsFor(frame, size); bands > 1) {
        if (auto drawn = drawInBands(frame, target, bands); !drawn) return drawn.error();
        return image;
    }
    Scaler scaler;
    auto drawn = draw(frame, {0, 0, frame.width, frame.height}, target, Quality::picture, scaler);
    if (!drawn) return drawn.error();
    return image;
}

}  // namespace orvane::platform::media::FrameConverter
