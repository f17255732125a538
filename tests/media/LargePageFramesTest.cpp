#include "platform/media/LargePageFrames.h"

#include "platform/media/AvHandles.h"
#include "tests/fixtures/ClipGenerator.h"
#include "tests/fixtures/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace orvane::platform::media {
namespace {

namespace fs = std::filesystem;

// Frames of 1280 x 720 fill more than a megabyte, so they come from large pages; the clip
// reorders frames, so the decoder holds several at once and hands buffers back out of order.
const fs::path& largeClip() {
    static const test::TemporaryFolder folder;
    static const fs::path path = [] {
        const fs::path made = folder / "clip-720p.mp4";
        auto written = test::ClipGenerator::writeClip(made, {.size = {1280, 720}, .frameCount = 12});
        EXPECT_TRUE(written) << (written ? "" : written.error().message);
        return made;
    }();
    return path;
}

// The visible pixels of every plane of a 4:2:0 picture.
std::vector<std::uint8_t> pixelsOf(const AVFrame& frame) {
    std::vector<std::uint8_t> pixels;
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? frame.width : (frame.width + 1) / 2;
        const int height = plane == 0 ? frame.height : (frame.height + 1) / 2;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
            pixels.insert(pixels.end(), row, row + width);
        }
    }
    return pixels;
}

struct Decoded {
    std::vector<AvFrame> frames;  // the last `kept` frames decoded, still held
    std::vector<std::vector<std::uint8_t>> pictures;  // every frame's pixels, in display order
};

// Decodes the whole clip on a decoder prepared by `prepare` before it is opened, holding at most
// `kept` frames at a time (the others go back as soon as their pixels are copied). The decoder
// is freed before this returns.
Decoded decodeClip(const std::function<void(AVCodecContext&)>& prepare, std::size_t kept) {
    Decoded decoded;
    auto input = openAvInput(largeClip());
    if (!input) {
        ADD_FAILURE() << input.error().message;
        return decoded;
    }
    const int index = av_find_best_stream(input->get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVStream& stream = *(*input)->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    AvCodec context(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(context.get(), stream.codecpar);
    context->thread_count = 1;
    prepare(*context);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        ADD_FAILURE() << "cannot open the decoder";
        return decoded;
    }
    const auto receive = [&] {
        for (;;) {
            AvFrame frame = makeAvFrame();
            if (avcodec_receive_frame(context.get(), frame.get()) < 0) return;
            decoded.pictures.push_back(pixelsOf(*frame));
            decoded.frames.push_back(std::move(frame));
            if (decoded.frames.size() > kept) decoded.frames.erase(decoded.frames.begin());
        }
    };
    AvPacket packet = makeAvPacket();
    while (av_read_frame(input->get(), packet.get()) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(context.get(), packet.get());
        av_packet_unref(packet.get());
        receive();
    }
    avcodec_send_packet(context.get(), nullptr);
    receive();
    return decoded;
}

bool inLargePages(const AVFrame& frame) {
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    return reinterpret_cast<std::uintptr_t>(frame.buf[0]->data) % kLargePage == 0;
}

TEST(LargePageFrames, APooledDecoderGivesFfmpegsPicturesWhileReusingItsBuffers) {
    const Decoded reference = decodeClip([](AVCodecContext&) {}, 0);
    ASSERT_EQ(reference.pictures.size(), 12u);
    // One frame held at a time: the decoder reuses the buffers of the frames let go, which
    // still hold the pictures they had.
    for (const auto& [name, prepare] : std::vector<std::pair<const char*, std::function<void(AVCodecContext&)>>>{
             {"fresh pages per frame", useLargePageFrames}, {"pooled", useLargePageFramePool}}) {
        const Decoded decoded = decodeClip(prepare, 1);
        ASSERT_EQ(decoded.pictures.size(), reference.pictures.size()) << name;
        for (std::size_t i = 0; i < reference.pictures.size(); ++i)
            EXPECT_TRUE(decoded.pictures[i] == reference.pictures[i]) << name << ", frame " << i;
        ASSERT_EQ(decoded.frames.size(), 1u);
        EXPECT_TRUE(inLargePages(*decoded.frames.back())) << name;
    }
}

TEST(LargePageFrames, PooledFramesOutliveTheirDecoder) {
    const Decoded reference = decodeClip([](AVCodecContext&) {}, 0);
    // Every frame held: the decoder was freed with all of its pool's buffers still out.
    const Decoded decoded = decodeClip(useLargePageFramePool, 12);
    ASSERT_EQ(decoded.frames.size(), reference.pictures.size());
    for (std::size_t i = 0; i < decoded.frames.size(); ++i) {
        EXPECT_TRUE(inLargePages(*decoded.frames[i]));
        EXPECT_TRUE(pixelsOf(*decoded.frames[i]) == reference.pictures[i]) << "frame " << i;
    }
}

}  // namespace
}  // namespace orvane::platform::media
