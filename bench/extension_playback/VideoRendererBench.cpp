// What one video renderer costs, in three runs:
//
//   build/bench/extension_playback/orvane_extension_playback_bench memory
//     resident memory of one renderer on a 1080p clip when built (with and without the
//     still a surface is seeded with), playing, paused and deep-paused, on the manual clock;
//   build/bench/extension_playback/orvane_extension_playback_bench loops [--loops 10000]
//     heap and resident growth over that many loops of a short clip in virtual time, after a
//     warm-up of 100 loops;
//   build/bench/extension_playback/orvane_extension_playback_bench cpu [--seconds 30]
//     CPU time of one renderer playing a 1080p30 clip in real time with nobody pulling frames,
//     against `ffmpeg -threads 1 ... -f null -` decoding as many frames of the same clip, run
//     right after it in the same program.
//
// Every run works in a temporary home (the renderer's log goes there). The 1080p clip is made
// by the ffmpeg command (testsrc2, 12 Mbit/s, as a camera or screen recording would be);
// --clip uses another file instead.

#include "AurivexExtension/VideoRenderer.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/SystemClock.h"
#include "platform/graphics/Layer.h"
#include "platform/system/ProcessRunner.h"
#include "tests/fixtures/ClipGenerator.h"
#include "tests/fixtures/FramePattern.h"
#include "tests/fixtures/TemporaryFolder.h"

#include <CLI/CLI.hpp>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvane::bench {
namespace {

namespace fs = std::filesystem;
using ext::VideoRenderer;
using platform::dispatch::Duration;
using platform::dispatch::ManualClock;

void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Bytes the program holds on the heap now, small blocks and mapped large ones alike.
double heapMegabytes() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double cpuSeconds(int who) {
    struct rusage usage {};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

fs::path make1080pClip(const fs::path& folder, int seconds) {
    const fs::path clip = folder / "clip-1080p30.mp4";
    platform::system::ProcessOptions options;
    options.watchdog = std::chrono::minutes(5);
    auto made = platform::system::ProcessRunner::run(
        "/usr/bin/ffmpeg",
        {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", std::to_string(seconds),
         "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "12M", "-maxrate", "12M", "-bufsize", "24M", "-pix_fmt", "yuv420p",
         clip.string()},
        options);
    require(made && made->exitedWith(0), "ffmpeg could not make the clip: " + (made ? made->output : made.error().message));
    return clip;
}

// A renderer's surface on the manual clock, driven as the tests drive it.
struct VirtualSurface {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<platform::graphics::Layer> root = platform::graphics::Layer::create();
    std::shared_ptr<VideoRenderer> renderer;

    VirtualSurface(const fs::path& clip, std::shared_ptr<const platform::graphics::Image> still, double width, double height) {
        root->setBounds({{0, 0}, {width, height}});
        auto made = VideoRenderer::create(root, clip, std::move(still), {.clock = clock, .isScreenLocked = [] { return false; }});
        require(made.ok(), made ? "" : made.error().message);
        renderer = *made;
    }
    void settle() {
        do {
            renderer->displayLayer()->sampleBufferRenderer()->waitUntilDecoderIdle();
        } while (clock->runUntilIdle() > 0);
    }
    void play(Duration length, Duration step) {
        for (Duration played{}; played < length; played += step) {
            settle();
            clock->advance(step);
        }
        settle();
    }
};

int runMemory(const fs::path& folder, fs::path clip) {
    if (clip.empty()) clip = make1080pClip(folder, 4);
    constexpr Duration frame{1'000'000'000 / 30};
    std::printf("clip %s\n", clip.filename().c_str());
    for (bool withStill : {true, false}) {
        ::malloc_trim(0);
        const double before = residentMegabytes();
        const double heapBefore = heapMegabytes();
        auto still = withStill ? std::make_shared<const platform::graphics::Image>(test::FramePattern::make({1920, 1080}, 1))
                               : nullptr;
        VirtualSurface surface(clip, std::move(still), 1920, 1080);
        still = nullptr;  // as the acquisition lets go of the cached picture
        surface.settle();
        struct Reading {
            const char* state;
            double resident;
            double heap;
        };
        std::vector<Reading> readings;
        const auto read = [&](const char* state) {
            readings.push_back({state, residentMegabytes() - before, heapMegabytes() - heapBefore});
        };
        read("built");
        surface.renderer->start();
        surface.play(std::chrono::seconds(6), frame);  // through a loop seam
        read("playing");
        surface.renderer->applyPolicy(ext::PlaybackPolicy::paused, false);
        surface.settle();
        read("paused");
        surface.play(std::chrono::seconds(31), std::chrono::seconds(1));
        require(!surface.renderer->playbackState().hasCurrentReader, "the deep pause did not come");
        read("deep-paused");
        std::printf("\n%s a still (MB above the program before the renderer)\n", withStill ? "with" : "without");
        std::printf("  %-12s %10s %10s\n", "state", "resident", "heap");
        for (const auto& r : readings) std::printf("  %-12s %10.2f %10.2f\n", r.state, r.resident, r.heap);
        std::printf("  deep-paused - built: resident %+.2f MB, heap %+.2f MB\n", readings[3].resident - readings[0].resident,
                    readings[3].heap - readings[0].heap);
        surface.renderer->stop();
    }
    return 0;
}

int runLoops(const fs::path& folder, int loops) {
    const fs::path clip = folder / "short.mp4";
    constexpr int framesPerLoop = 10;
    require(test::ClipGenerator::writeClip(clip, {.size = {64, 64}, .frameCount = framesPerLoop}).ok(), "clip");
    constexpr Duration frame{1'000'000'000 / 30};
    VirtualSurface surface(clip, nullptr, 64, 64);
    surface.renderer->start();
    surface.play(frame * framesPerLoop * 100, frame);
    ::malloc_trim(0);
    const double resident = residentMegabytes();
    const double heap = heapMegabytes();
    const auto started = std::chrono::steady_clock::now();
    surface.play(frame * framesPerLoop * loops, frame);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto state = surface.renderer->playbackState();
    ::malloc_trim(0);
    std::printf("%d loops of a %d-frame clip (%.1f s of playback) in %.1f s; timeline at %.1f s\n", loops, framesPerLoop,
                loops * framesPerLoop / 30.0, seconds, state.ptsOffset.seconds());
    std::printf("growth after the warm-up: heap %+.0f bytes, resident %+.0f kB\n", (heapMegabytes() - heap) * 1024 * 1024,
                (residentMegabytes() - resident) * 1024);
    surface.renderer->stop();
    return 0;
}

int runCpu(const fs::path& folder, fs::path clip, int seconds) {
    if (clip.empty()) clip = make1080pClip(folder, 10);
    auto root = platform::graphics::Layer::create();
    root->setBounds({{0, 0}, {1920, 1080}});
    auto made = VideoRenderer::create(root, clip, nullptr, {});
    require(made.ok(), made ? "" : made.error().message);
    auto renderer = *made;
    const auto sampleRenderer = renderer->displayLayer()->sampleBufferRenderer();

    const std::uint64_t serialBefore = sampleRenderer->displayedFrameSerial();
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    renderer->start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double rendererCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    // Asking for the frame now only lets the frames due meanwhile count; nothing was pulled before.
    const std::uint64_t framesShown = sampleRenderer->displayedFrameSerial() - serialBefore;
    renderer->stop();

    const auto asset = platform::media::Asset::open(clip);
    const auto tracks = asset.videoTracks();
    const auto length = asset.duration();
    require(tracks && !tracks->empty() && length && length->isNumeric(), "the clip has no length");
    const double clipFrames = std::round(length->seconds() * tracks->front().nominalFrameRate);
    const int passes = std::max(1, static_cast<int>(std::ceil(static_cast<double>(framesShown) / clipFrames)));
    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    platform::system::ProcessOptions options;
    options.watchdog = std::chrono::minutes(5);
    auto decoded = platform::system::ProcessRunner::run(
        "/usr/bin/ffmpeg", {"-v", "error", "-nostdin", "-threads", "1", "-stream_loop", std::to_string(passes - 1), "-i",
                            clip.string(), "-f", "null", "-"},
        options);
    require(decoded && decoded->exitedWith(0), "ffmpeg failed: " + (decoded ? decoded->output : decoded.error().message));
    const double ffmpegCpu = cpuSeconds(RUSAGE_CHILDREN) - childBefore;
    const double ffmpegFrames = passes * clipFrames;

    const double rendererPerFrame = rendererCpu / static_cast<double>(framesShown);
    const double ffmpegPerFrame = ffmpegCpu / ffmpegFrames;
    std::printf("renderer: %d s of 1080p30 playback, %llu frames shown, %.2f s CPU (%.2f ms per frame, %.1f%% of a core)\n",
                seconds, static_cast<unsigned long long>(framesShown), rendererCpu, rendererPerFrame * 1e3,
                100 * rendererCpu / seconds);
    std::printf("ffmpeg -threads 1 -f null: %.0f frames, %.2f s CPU (%.2f ms per frame)\n", ffmpegFrames, ffmpegCpu,
                ffmpegPerFrame * 1e3);
    std::printf("renderer / ffmpeg per frame: %.3fx\n", rendererPerFrame / ffmpegPerFrame);
    return 0;
}

}  // namespace
}  // namespace orvane::bench

int main(int argc, char** argv) {
    using namespace orvane;
    CLI::App app{"What one video renderer costs"};
    app.require_subcommand(1);
    std::string clip;
    int loops = 10'000;
    int seconds = 30;
    auto* memory = app.add_subcommand("memory", "resident memory through the renderer's states");
    memory->add_option("--clip", clip, "a 1080p clip to play instead of the generated one");
    auto* growth = app.add_subcommand("loops", "growth over many loops in virtual time");
    growth->add_option("--loops", loops, "loops after the warm-up");
    auto* cpu = app.add_subcommand("cpu", "CPU beside ffmpeg on the same clip");
    cpu->add_option("--clip", clip, "a 1080p30 clip to play instead of the generated one");
    cpu->add_option("--seconds", seconds, "seconds of real-time playback");
    CLI11_PARSE(app, argc, argv);

    try {
        test::TemporaryFolder home;
        ::setenv("HOME", home.path().c_str(), 1);
        ::unsetenv("ORVANE_DISPLAYS");
        if (memory->parsed()) return bench::runMemory(home.path(), clip);
        if (growth->parsed()) return bench::runLoops(home.path(), loops);
        return bench::runCpu(home.path(), clip, seconds);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
