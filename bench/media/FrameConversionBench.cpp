// What one 1080p frame of video costs to draw into a display-sized BGRA surface at its own size:
// libswscale's unscaled path (bilinear, BT.709 limited range, as playback sets it up) beside
// Yuv420Converter, which gives the same picture. The planes cycle through more frames than the
// caches hold and the target alternates between two buffers, as a surface's do.

#include "platform/media/Yuv420Converter.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace orvane::platform;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int frameCount = 12;

struct Frames {
    std::vector<std::vector<std::uint8_t>> y, u, v;
    std::vector<std::uint8_t> targets = std::vector<std::uint8_t>(std::size_t{2} * width * height * 4, 0);
    Frames() {
        std::mt19937 random(1);
        std::uniform_int_distribution<int> byte(16, 235);
        for (int i = 0; i < frameCount; ++i) {
            for (auto* planes : {&y, &u, &v}) {
                planes->emplace_back(planes == &y ? std::size_t{width} * height : std::size_t{width / 2} * (height / 2));
                for (auto& value : planes->back()) value = static_cast<std::uint8_t>(byte(random));
            }
        }
    }
    std::uint8_t* target(std::int64_t i) { return targets.data() + std::size_t(i % 2) * width * height * 4; }
};

Frames& frames() {
    static Frames shared;
    return shared;
}

void libswscale(benchmark::State& state) {
    Frames& f = frames();
    SwsContext* context =
        sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int* matrix = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(context, matrix, 0, matrix, 1, 0, 1 << 16, 1 << 16);
    std::int64_t i = 0;
    for (auto _ : state) {
        const auto n = static_cast<std::size_t>(i % frameCount);
        const std::uint8_t* source[4] = {f.y[n].data(), f.u[n].data(), f.v[n].data(), nullptr};
        const int sourceStride[4] = {width, width / 2, width / 2, 0};
        std::uint8_t* destination[4] = {f.target(i), nullptr, nullptr, nullptr};
        const int destinationStride[4] = {width * 4, 0, 0, 0};
        sws_scale(context, source, sourceStride, 0, height, destination, destinationStride);
        ++i;
    }
    sws_freeContext(context);
}
BENCHMARK(libswscale)->Unit(benchmark::kMillisecond);

void yuv420Converter(benchmark::State& state) {
    Frames& f = frames();
    const auto coefficients = media::Yuv420Converter::coefficients(sws_getCoefficients(SWS_CS_ITU709), false);
    std::int64_t i = 0;
    for (auto _ : state) {
        const auto n = static_cast<std::size_t>(i % frameCount);
        media::Yuv420Converter::convert({f.y[n].data(), f.u[n].data(), f.v[n].data(), width, width / 2, width / 2}, coefficients,
                                        {f.target(i), std::size_t{width} * 4, {width, height}});
        ++i;
    }
}
BENCHMARK(yuv420Converter)->Unit(benchmark::kMillisecond);

}  // namespace
