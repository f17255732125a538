// What one composition of a playing surface costs: a decoded 1080p frame converted into a
// 1080p shared surface, the scene capture alone, and a pull that finds nothing new.

#include "platform/dispatch/ManualClock.h"
#include "platform/graphics/Compositor.h"
#include "platform/graphics/DisplayLayer.h"
#include "platform/graphics/RenderServer.h"
#include "tests/fixtures/ClipGenerator.h"
#include "tests/fixtures/TemporaryFolder.h"
#include "tests/fixtures/MediaSamples.h"

#include <benchmark/benchmark.h>

namespace {

using namespace orvane;
using namespace orvane::platform;

// A display layer filling a 1080p root and showing the first frame of a 1080p clip.
struct PlayingSurface {
    // Runs after the member initialisers below, so the clip path, clock, server, context and both
    // layers already exist here. A clip that can't be written or a frame that never shows aborts
    // the program, as the benchmarks would have no picture to measure.
    PlayingSurface() {
        auto written = test::ClipGenerator::writeClip(clip, {.size = {1920, 1080}, .frameCount = 2});
        if (!written) std::abort();
        root->setFrame({{0, 0}, {1920, 1080}});
        display->setFrame({{0, 0}, {1920, 1080}});
        display->setVideoGravity(graphics::ContentsGravity::resizeAspectFill);
        root->addSublayer(display);
        context->setLayer(root);
        // Only the first of the clip's two frames is enqueued, so the picture stays the same for
        // the whole run.
        auto sample = test::readAllSamples(clip).front();
        // Shows the frame without waiting for its timestamp, since nothing here advances the
        // manual clock.
        sample.setDisplayImmediately(true);
        display->sampleBufferRenderer()->enqueue(sample);
        // Decoding has to finish before the check below, which could otherwise find no frame yet.
        display->sampleBufferRenderer()->waitUntilDecoderIdle();
        if (!display->sampleBufferRenderer()->displayedFrame()) std::abort();
    }

    // Members are built in this order and destroyed in reverse: clip needs folder, server and
    // display need clock, and context needs server.
    test::TemporaryFolder folder;
    std::filesystem::path clip = folder / "1080p.mp4";
    std::shared_ptr<dispatch::ManualClock> clock = std::make_shared<dispatch::ManualClock>();
    graphics::RenderServer server{clock};
    std::shared_ptr<graphics::RemoteContext> context = server.createContext();
    std::shared_ptr<graphics::Layer> root = graphics::Layer::create();
    std::shared_ptr<graphics::DisplayLayer> display = graphics::DisplayLayer::create({.clock = clock});
};

// Built on the first call and then shared by the benchmarks. Each calls it before its timed loop,
// so writing and decoding the clip are not measured.
PlayingSurface& playing() {
    static PlayingSurface surface;
    return surface;
}

// Each pass includes a capture, so subtract captureScene's time to get the cost of drawing alone.
void composeVideoFrame(benchmark::State& state) {
    auto& surface = playing();
    auto shared = graphics::SharedSurface::create({1920, 1080});
    graphics::Compositor compositor;
    for (auto _ : state) {
        const auto scene = graphics::Compositor::capture(*surface.root, {1920, 1080}, surface.clock->now());
        // The write access ends with each pass, before the next beginWriting.
        auto access = (*shared)->beginWriting();
        compositor.draw(scene, access.region());
    }
}
BENCHMARK(composeVideoFrame)->Unit(benchmark::kMillisecond);

void captureScene(benchmark::State& state) {
    auto& surface = playing();
    for (auto _ : state) {
        benchmark::DoNotOptimize(graphics::Compositor::capture(*surface.root, {1920, 1080}, surface.clock->now()));
    }
}
BENCHMARK(captureScene)->Unit(benchmark::kMicrosecond);

void pullWithNothingNew(benchmark::State& state) {
    auto& surface = playing();
    auto endpoint = surface.server.surfaceEndpoint(surface.context->contextId());
    // This untimed pull takes the picture already there, leaving nothing new for the timed ones.
    if (!endpoint || !graphics::SurfaceChannel::pullFrame(endpoint->pullChannel, std::chrono::seconds(5))) std::abort();
    for (auto _ : state) {
        auto frame = graphics::SurfaceChannel::pullFrame(endpoint->pullChannel, std::chrono::seconds(5));
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(pullWithNothingNew)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
