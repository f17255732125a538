// What one video renderer costs, in three runs:
//
//   build/bench/extension_playback/orvane_extension_playback_bench memory
//     resident memory and heap in use of one renderer on a 1080p clip when built (with and
//     without the still a surface is seeded with), playing, paused and deep-paused, on the
//     manual clock;
//   GLIBC_TUNABLES=glibc.malloc.tcache_count=0 build/bench/extension_playback/orvane_extension_playback_bench loops
//     [--loops 10000]
//     heap and resident growth over that many loops of a short clip in virtual time, after a
//     warm-up of 100 loops (glibc's per-thread caches keep up to a few hundred kB of freed
//     blocks that it counts as in use, filling slowly over a long run; without them the
//     figure is the renderer's own);
//   build/bench/extension_playback/orvane_extension_playback_bench cpu [--rounds 3]
//     whole-process CPU of one renderer playing a 1080p30 clip for 30 s in real time with
//     nobody pulling frames, beside `ffmpeg -threads 1 ... -f null -` decoding the same 30 s and
//     the stand-ins' own playback benchmark playing it without the renderer, round by round.
//
// Every run works in a temporary home (the renderer's log goes there).

#include "AurivexExtension/VideoRenderer.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/graphics/Layer.h"
#include "platform/system/ProcessRunner.h"
#include "tests/fixtures/ClipGenerator.h"
#include "tests/fixtures/FramePattern.h"
#include "tests/fixtures/TemporaryFolder.h"

#include <CLI/CLI.hpp>
#include <malloc.h>
#include <stdlib.h>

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

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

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

struct Measured {
    double cpuSeconds = 0;
    bool ok = false;
};

// A child process measured whole, as the system accounts its CPU time when it ends.
Measured runMeasured(const std::string& program, const std::vector<std::string>& arguments) {
    platform::system::ProcessOptions options;
    options.watchdog = std::chrono::minutes(5);
    auto ran = platform::system::ProcessRunner::run(program, arguments, options);
    if (!ran) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), ran.error().message.c_str());
        return {};
    }
    if (!ran->exitedWith(0)) std::fprintf(stderr, "%s failed: %s\n", program.c_str(), ran->output.c_str());
    return {ran->cpuSeconds, ran->exitedWith(0)};
}

// The clip of the stand-ins' own playback benchmark (moving test pattern with grain, x264
// veryfast, CRF 23 capped at 10 Mbit/s, two-second key frames), made the same way when that
// benchmark has not made it yet, so both figures are taken on one clip.
fs::path standInClip() {
    const fs::path folder = fs::path(ORVANE_BINARY_DIR) / "bench-clips";
    const fs::path clip = folder / "playback-1080p30-30s-10M.mp4";
    if (fs::exists(clip)) return clip;
    fs::create_directories(folder);
    const fs::path partial = folder / "playback-1080p30-30s-10M.partial.mp4";
    const Measured made = runMeasured(kFfmpeg, {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=size=1920x1080:rate=30,noise=alls=6:allf=t", "-t", "30", "-c:v", "libx264",
                                       "-preset", "veryfast", "-crf", "23", "-maxrate", "10M", "-bufsize", "20M", "-g", "60",
                                       "-pix_fmt", "yuv420p", partial.string()});
    require(made.ok, "ffmpeg could not make the clip");
    fs::rename(partial, clip);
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

int runMemory(fs::path clip) {
    if (clip.empty()) clip = standInClip();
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
    struct Reading {
        double heapBytes;
        double residentKilobytes;
    };
    const auto read = [] {
        ::malloc_trim(0);
        return Reading{heapMegabytes() * 1024 * 1024, residentMegabytes() * 1024};
    };
    const Reading warm = read();
    const auto started = std::chrono::steady_clock::now();
    surface.play(frame * framesPerLoop * (loops / 2), frame);
    const Reading half = read();
    surface.play(frame * framesPerLoop * (loops - loops / 2), frame);
    const Reading end = read();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d loops of a %d-frame clip (%.1f s of playback) in %.1f s; timeline at %.1f s\n", loops, framesPerLoop,
                loops * framesPerLoop / 30.0, seconds, surface.renderer->playbackState().ptsOffset.seconds());
    std::printf("growth after the warm-up: heap %+.0f bytes (first half %+.0f, second half %+.0f), resident %+.0f kB\n",
                end.heapBytes - warm.heapBytes, half.heapBytes - warm.heapBytes, end.heapBytes - half.heapBytes,
                end.residentKilobytes - warm.residentKilobytes);
    surface.renderer->stop();
    return 0;
}

// The measured child of the CPU run: one renderer plays `clip` on the system clock for
// `seconds`, with nobody pulling frames, as a surface nobody looks at plays.
int playWithRenderer(const fs::path& clip, int seconds) {
    auto root = platform::graphics::Layer::create();
    root->setBounds({{0, 0}, {1920, 1080}});
    auto made = VideoRenderer::create(root, clip, nullptr, {});
    require(made.ok(), made ? "" : made.error().message);
    auto renderer = *made;
    renderer->start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto sampleRenderer = renderer->displayLayer()->sampleBufferRenderer();
    const auto shown = sampleRenderer->displayedFrame();
    std::fprintf(stderr, "  renderer played to %.2f s, frame at %.2f s, status %d\n", renderer->timebase()->time().seconds(),
                 shown ? shown->presentationTime().seconds() : -1.0, static_cast<int>(sampleRenderer->status()));
    renderer->stop();
    return sampleRenderer->status() == platform::media::SampleBufferRenderer::Status::failed ? 1 : 0;
}

int runCpu(fs::path clip, int seconds, int rounds) {
    if (clip.empty()) clip = standInClip();
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string secondsText = std::to_string(seconds);
    std::vector<double> ofFfmpeg, ofStandIns;
    std::printf("clip %s, %d s of playback per run\n", clip.c_str(), seconds);
    for (int round = 1; round <= rounds; ++round) {
        // ffmpeg decodes the clip's first `seconds`, as many frames as the players show.
        const Measured ffmpeg = runMeasured(kFfmpeg, {"-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1", "-t",
                                             secondsText, "-i", clip.string(), "-f", "null", "-"});
        const Measured standIns = runMeasured(ORVANE_STAND_IN_PLAYBACK_BENCH, {"--play", clip.string()});
        const Measured renderer = runMeasured(self, {"play", "--clip", clip.string(), "--seconds", secondsText});
        require(ffmpeg.ok && standIns.ok && renderer.ok, "a run failed");
        ofFfmpeg.push_back(renderer.cpuSeconds / ffmpeg.cpuSeconds);
        ofStandIns.push_back(renderer.cpuSeconds / standIns.cpuSeconds);
        std::printf("round %d: CPU s ffmpeg %.2f, stand-ins alone %.2f (%.2fx), renderer %.2f (%.2fx of ffmpeg, %.3fx of the stand-ins)\n",
                    round, ffmpeg.cpuSeconds, standIns.cpuSeconds, standIns.cpuSeconds / ffmpeg.cpuSeconds, renderer.cpuSeconds,
                    ofFfmpeg.back(), ofStandIns.back());
    }
    std::sort(ofFfmpeg.begin(), ofFfmpeg.end());
    std::sort(ofStandIns.begin(), ofStandIns.end());
    std::printf("median: renderer %.2fx of ffmpeg, %.3fx of the stand-ins alone\n", ofFfmpeg[ofFfmpeg.size() / 2],
                ofStandIns[ofStandIns.size() / 2]);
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
    int rounds = 3;
    auto* memory = app.add_subcommand("memory", "resident memory through the renderer's states");
    memory->add_option("--clip", clip, "a 1080p clip to play instead of the generated one");
    auto* growth = app.add_subcommand("loops", "growth over many loops in virtual time");
    growth->add_option("--loops", loops, "loops after the warm-up");
    auto* cpu = app.add_subcommand("cpu", "CPU beside ffmpeg and the bare stand-ins on the same clip");
    cpu->add_option("--clip", clip, "a 1080p30 clip of at least --seconds instead of the stand-ins' benchmark clip");
    cpu->add_option("--seconds", seconds, "seconds of real-time playback per run");
    cpu->add_option("--rounds", rounds, "rounds of the three runs");
    auto* play = app.add_subcommand("play", "one renderer playing in real time (the measured child of cpu)");
    play->add_option("--clip", clip)->required();
    play->add_option("--seconds", seconds);
    CLI11_PARSE(app, argc, argv);

    try {
        test::TemporaryFolder home;
        ::setenv("HOME", home.path().c_str(), 1);
        ::unsetenv("ORVANE_DISPLAYS");
        if (memory->parsed()) return bench::runMemory(clip);
        if (growth->parsed()) return bench::runLoops(home.path(), loops);
        if (play->parsed()) return bench::playWithRenderer(clip, seconds);
        return bench::runCpu(clip, seconds, std::max(1, rounds));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
