#include "platform/media/LargePageFrames.h"

#include <array>
#include <optional>
#include <cstdint>
#include <mutex>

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

// Where a frame's planes lie in one buffer of `total` bytes.
struct FrameLayout {
    std::array<int, 4> linesize{};
    std::array<std::size_t, 4> sizes{};
    std::size_t total = 0;
};

// The padded size and line lengths the decoder needs, found as FFmpeg's own pool finds them:
// the width grows until every line length is a multiple of its plane's alignment. None for
// formats this does not lay out (hardware and palette formats) and for frames too small for a
// large page.
std::optional<FrameLayout> layoutOf(AVCodecContext* context, const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor || (descriptor->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)) || frame.width <= 0 ||
        frame.height <= 0)
        return std::nullopt;
    int width = frame.width;
    int height = frame.height;
    std::array<int, AV_NUM_DATA_POINTERS> alignment{};
    avcodec_align_dimensions2(context, &width, &height, alignment.data());
    FrameLayout layout;
    for (bool unaligned = true; unaligned;) {
        if (av_image_fill_linesizes(layout.linesize.data(), format, width) < 0) return std::nullopt;
        width += width & ~(width - 1);
        unaligned = false;
        for (int i = 0; i < 4; ++i)
            unaligned = unaligned || (alignment[i] > 0 && layout.linesize[i] % alignment[i] != 0);
    }
    const std::array<std::ptrdiff_t, 4> lines{layout.linesize[0], layout.linesize[1], layout.linesize[2],
                                              layout.linesize[3]};
    if (av_image_fill_plane_sizes(layout.sizes.data(), format, height, lines.data()) < 0) return std::nullopt;
    for (std::size_t size : layout.sizes)
        if (size > 0) layout.total += alignedUp(size + kPlanePadding);
    if (layout.total < PixelMemory::largeThreshold) return std::nullopt;
    return layout;
}

void placePlanes(AVFrame* frame, const FrameLayout& layout) {
    std::uint8_t* at = frame->buf[0]->data;
    for (std::size_t i = 0; i < 4 && layout.sizes[i] > 0; ++i) {
        frame->data[i] = at;
        frame->linesize[i] = layout.linesize[i];
        at += alignedUp(layout.sizes[i] + kPlanePadding);
    }
    frame->extended_data = frame->data;
}

void unmapFrame(void* length, std::uint8_t* data) {
    PixelMemory::unmapLarge(data, reinterpret_cast<std::uintptr_t>(length));
}

// A buffer of freshly mapped large pages, which read as zero.
AVBufferRef* freshBuffer(std::size_t total) {
    void* memory = PixelMemory::mapLargeZeroed(total);
    if (!memory) return nullptr;
    AVBufferRef* buffer = av_buffer_create(static_cast<std::uint8_t*>(memory), total, unmapFrame,
                                           reinterpret_cast<void*>(static_cast<std::uintptr_t>(total)), 0);
    if (!buffer) PixelMemory::unmapLarge(memory, total);
    return buffer;
}

int largePageBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
    const auto layout = layoutOf(context, *frame);
    if (!layout) return avcodec_default_get_buffer2(context, frame, flags);
    frame->buf[0] = freshBuffer(layout->total);
    if (!frame->buf[0]) return avcodec_default_get_buffer2(context, frame, flags);
    placePlanes(frame, *layout);
    return 0;
}

// The buffers of one decoder. A buffer given back is kept for the decoder's next frame, as
// FFmpeg's own pool keeps its buffers; a stream whose size changes starts a new pool.
struct FramePool {
    std::mutex mutex;
    AVBufferPool* pool = nullptr;  // guarded by mutex; of buffers `size` bytes long
    std::size_t size = 0;          // guarded by mutex

    ~FramePool() { av_buffer_pool_uninit(&pool); }

    AVBufferRef* take(std::size_t total) {
        std::lock_guard lock(mutex);
        if (!pool || size != total) {
            // Buffers of the old size still out go back to their own pool, which ends with the last.
            av_buffer_pool_uninit(&pool);
            pool = av_buffer_pool_init2(total, nullptr, [](void*, std::size_t bytes) { return freshBuffer(bytes); },
                                        nullptr);
            size = pool ? total : 0;
            if (!pool) return nullptr;
        }
        return av_buffer_pool_get(pool);
    }
};

int pooledLargePageBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
    const auto layout = layoutOf(context, *frame);
    if (!layout) return avcodec_default_get_buffer2(context, frame, flags);
    frame->buf[0] = static_cast<FramePool*>(context->opaque)->take(layout->total);
    if (!frame->buf[0]) return avcodec_default_get_buffer2(context, frame, flags);
    placePlanes(frame, *layout);
    return 0;
}

bool takesOwnBuffers(const AVCodecContext& context) {
    return context.codec && (context.codec->capabilities & AV_CODEC_CAP_DR1);
}

}  // namespace

void useLargePageFrames(AVCodecContext& context) {
    if (takesOwnBuffers(context)) context.get_buffer2 = largePageBuffer;
}

void useLargePageFramePool(AVCodecContext& context) {
    if (!takesOwnBuffers(context) || context.opaque) return;
    context.opaque = new FramePool();
    context.get_buffer2 = pooledLargePageBuffer;
}

void freeDecoder(AVCodecContext* context) {
    FramePool* pool = context && context->get_buffer2 == pooledLargePageBuffer ? static_cast<FramePool*>(context->opaque)
                                                                              : nullptr;
    // The decoder's threads end first: none of them takes a buffer from the pool any more.
    avcodec_free_context(&context);
    delete pool;
}

}  // namespace orvane::platform::media
