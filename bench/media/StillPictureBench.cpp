// What saving a display's previous desktop costs: a first video frame generated at display size,
// a camera-sized photo turned into a display-sized thumbnail, and the PNG encoding of the result.
// The same work through the ffmpeg command line is timed by hand for comparison (see the report).

#include "platform/graphics/PictureReader.h"
#include "platform/graphics/PngCodec.h"
#include "platform/media/ImageGenerator.h"
#include "tests/fixtures/ClipGenerator.h"
#include "tests/fixtures/FramePattern.h"
#include "tests/fixtures/PictureGenerator.h"
#include "tests/fixtures/TemporaryFolder.h"

#include <benchmark/benchmark.h>

namespace {

using namespace orvane;
using namespace orvane::platform;

// Created on first use and shared by both fixture files below. As a function-local static it lives
// until the process exits, so the paths handed out stay usable across benchmarks.
const test::TemporaryFolder& folder() {
    static test::TemporaryFolder shared;
    return shared;
}

// The lambda runs on the first call and later calls return the stored path, so the clip is encoded
// once. A failed write aborts, since there is no benchmark state here to report it through.
const std::filesystem::path& clip1080p() {
    static const std::filesystem::path path = [] {
        auto written = folder() / "clip-1080p.mp4";
        if (!test::ClipGenerator::writeClip(written, {.size = {1920, 1080}, .frameCount = 60})) std::abort();
        return written;
    }();
    return path;
}

// Built once, like the clip. 4032 x 3024 gives 12,192,768 pixels, about twice the 5,939,136 of
// displayPixels.
const std::filesystem::path& photo12mp() {
    static const std::filesystem::path path = [] {
        auto written = folder() / "photo-4032x3024.jpg";
        const auto picture = test::FramePattern::make({4032, 3024}, 1);
        if (!test::PictureGenerator::writeJpeg(written, picture, graphics::ImageOrientation::right)) std::abort();
        return written;
    }();
    return path;
}

// A 1512 x 982 point display at scale 2.
constexpr graphics::PixelSize displayPixels{3024, 1964};

void firstFrameAtDisplaySize(benchmark::State& state) {
    // The asset is opened and the generator configured before the loop, so the iterations time
    // imageAt; assetOpen measures the opening separately.
    media::ImageGenerator generator(media::Asset::open(clip1080p()));
    generator.setAppliesPreferredTrackTransform(true);
    generator.setMaximumSize(displayPixels);
    for (auto _ : state) {
        auto image = generator.imageAt(media::MediaTime::zero());
        // SkipWithError marks the run as failed but does not leave the loop body, so DoNotOptimize
        // still receives the result.
        if (!image) state.SkipWithError(image.error().message.c_str());
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(firstFrameAtDisplaySize)->Unit(benchmark::kMillisecond);

void assetOpen(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(media::Asset::open(clip1080p()).isPlayable());
}
BENCHMARK(assetOpen)->Unit(benchmark::kMillisecond);

void photoThumbnail(benchmark::State& state) {
    const int maxPixelSize = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto image = graphics::PictureReader::readThumbnail(photo12mp(), maxPixelSize);
        if (!image) state.SkipWithError(image.error().message.c_str());
        benchmark::DoNotOptimize(image);
    }
}
// Each value reaches the function as state.range(0); 3024 equals the width of displayPixels.
BENCHMARK(photoThumbnail)->Arg(3024)->Arg(1024)->Arg(256)->Unit(benchmark::kMillisecond);

void pngEncodeDisplayPicture(benchmark::State& state) {
    // Made before the loop so that building the pattern stays out of the encoding time.
    const auto picture = test::FramePattern::make(displayPixels, 1);
    for (auto _ : state) {
        auto png = graphics::PngCodec::encode(picture);
        if (!png) state.SkipWithError(png.error().message.c_str());
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(pngEncodeDisplayPicture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
