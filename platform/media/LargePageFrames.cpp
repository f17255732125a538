#include "platform/media/LargePageFrames.h"

#include <array>
#include <cstdint>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "platform/graphics/PixelMemory.h"

namespace orvane::platform::media {

namespace {

namespace PixelMemory = graphics::PixelMemory;

// Room after each plane as FFmpeg's own pool leaves it (SIMD reads past the last pixel), on a
// 64-byte boundary for the next plane.
constexpr std::size_t kPlanePadding = 16 + 64;
constexpr std::size_t kPlaneAlignment = 64;

std::size_t alignedUp(std::size_t bytes) { return (bytes + kPlaneAlignment - 1) / kPlaneAlignment * kPlaneAlignment; }

void unmapFrame(void* length, std::uint8_t* data) {
    PixelMemory::unmapLarge(data, reinterpret_cast<std::uintptr_t>(length));
}

int largePageBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor || (descriptor->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)) || frame->width <= 0 ||
        frame->height <= 0)
        return avcodec_default_get_buffer2(context, frame, flags);

    // The padded size and line lengths the decoder needs, found as FFmpeg's own pool finds them:
    // the width grows until every line length is a multiple of its plane's alignment.
    int width = frame->width;
    int height = frame->height;
    std::array<int, AV_NUM_DATA_POINTERS> alignment{};
    avcodec_align_dimensions2(context, &width, &height, alignment.data());
    std::array<int, 4> linesize{};
    for (bool unaligned = true; unaligned;) {
        if (av_image_fill_linesizes(linesize.data(), format, width) < 0)
            return avcodec_default_get_buffer2(context, frame, flags);
        width += width & ~(width - 1);
        unaligned = false;
        for (int i = 0; i < 4; ++i) unaligned = unaligned || (alignment[i] > 0 && linesize[i] % alignment[i] != 0);
    }
    std::array<std::size_t, 4> sizes{};
    const std::array<std::ptrdiff_t, 4> lines{linesize[0], linesize[1], linesize[2], linesize[3]};
    if (av_image_fill_plane_sizes(sizes.data(), format, height, lines.data()) < 0)
        return avcodec_default_get_buffer2(context, frame, flags);
    std::size_t total = 0;
    for (std::size_t size : sizes)
        if (size > 0) total += alignedUp(size + kPlanePadding);
    if (total < PixelMemory::largeThreshold) return avcodec_default_get_buffer2(context, frame, flags);

    void* memory = PixelMemory::mapLargeZeroed(total);
    if (!memory) return avcodec_default_get_buffer2(context, frame, flags);
    frame->buf[0] = av_buffer_create(static_cast<std::uint8_t*>(memory), total, unmapFrame,
                                     reinterpret_cast<void*>(static_cast<std::uintptr_t>(total)), 0);
    if (!frame->buf[0]) {
        PixelMemory::unmapLarge(memory, total);
        return AVERROR(ENOMEM);
    }
    std::uint8_t* at = static_cast<std::uint8_t*>(memory);
    for (int i = 0; i < 4 && sizes[static_cast<std::size_t>(i)] > 0; ++i) {
        frame->data[i] = at;
        frame->linesize[i] = linesize[static_cast<std::size_t>(i)];
        at += alignedUp(sizes[static_cast<std::size_t>(i)] + kPlanePadding);
    }
    frame->extended_data = frame->data;
    return 0;
}

}  // namespace

void useLargePageFrames(AVCodecContext& context) {
    if (context.codec && (context.codec->capabilities & AV_CODEC_CAP_DR1)) context.get_buffer2 = largePageBuffer;
}

}  // namespace orvane::platform::media
