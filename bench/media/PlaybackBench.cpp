// What playing a video costs the process that plays it, beside FFmpeg's own decoder.
//
// One run plays a 1080p30 H.264 clip for its 30 s at rate 1 through the playback stand-ins, the
// way a surface plays it: an asset reader feeds compressed samples to a display layer's sample
// renderer on a serial queue whenever the renderer is ready, and the renderer's timebase runs on
// the system clock. With --pull a host pulls every frame at 30 fps from the context's 1080p
// surface over its pull channel. Each run is a child process measured whole (CPU seconds and
// peak RSS from wait4). Beside it, for the whole time it plays, `ffmpeg -threads 1 -i CLIP -f
// null -` decodes the same clip again and again on another core: on a shared machine the speed
// of a core changes from minute to minute, and only work measured in the same minutes compares.
//
//   orvane_playback_bench [--repeat N] [--clip FILE]
//
// The clip (moving test pattern with grain, x264 veryfast, CRF 23 capped at 10 Mbit/s as camera
// and web videos are, two-second key frame interval) is made with the ffmpeg command line once
// and kept in the build folder.

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/SystemClock.h"
#include "platform/graphics/DisplayLayer.h"
#include "platform/graphics/RenderServer.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetReaderTrackOutput.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace orvane;
using namespace orvane::platform;
using namespace std::chrono_literals;

constexpr double clipSeconds = 30;

struct Measured {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    double peakRssMiB = 0;
    bool ok = false;
};

Measured runMeasured(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return {};
    Measured measured;
    measured.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measured.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    measured.peakRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    measured.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return measured;
}

// --- the measured child: plays the clip ---------------------------------------------------

int play(const std::filesystem::path& clip, bool pull) {
    const media::Asset asset = media::Asset::open(clip);
    auto tracks = asset.videoTracks();
    if (!tracks || tracks->empty()) return 2;
    const media::VideoTrack track = tracks->front();

    graphics::RenderServer& server = graphics::RenderServer::shared();
    auto context = server.createContext();
    auto root = graphics::Layer::create();
    root->setFrame({{0, 0}, {1920, 1080}});
    auto display = graphics::DisplayLayer::create();
    display->setFrame({{0, 0}, {1920, 1080}});
    display->setVideoGravity(graphics::ContentsGravity::resizeAspectFill);
    root->addSublayer(display);
    context->setLayer(root);
    auto timebase = media::Timebase::create();
    display->setControlTimebase(timebase);
    auto renderer = display->sampleBufferRenderer();

    // The feed, on its own serial queue: whenever the renderer is ready, enqueue until it is not;
    // at the end of the file the next pass follows on the same timeline.
    const dispatch::DispatchQueue queue("video-renderer");
    struct Feed {
        std::shared_ptr<media::AssetReader> reader;
        std::shared_ptr<media::AssetReaderTrackOutput> output;
        media::MediaTime offset = media::MediaTime::zero();
        media::MediaTime lastEnd = media::MediaTime::zero();
    };
    auto feed = std::make_shared<Feed>();
    auto openPass = [&asset, track](Feed& state) {
        auto reader = media::AssetReader::create(asset);
        if (!reader) return false;
        state.reader = *reader;
        state.output = media::AssetReaderTrackOutput::create(track);
        state.output->setAlwaysCopiesSampleData(false);
        state.reader->addOutput(state.output);
        return state.reader->startReading();
    };
    if (!openPass(*feed)) return 3;
    renderer->requestMediaDataWhenReady(queue, [feed, renderer, openPass] {
        while (renderer->isReadyForMoreMediaData()) {
            auto sample = feed->output->copyNextSampleBuffer();
            if (!sample) {
                feed->offset = feed->lastEnd;
                if (!openPass(*feed)) return;
                continue;
            }
            if (feed->offset > media::MediaTime::zero()) {
                media::SampleTiming timing = sample->timing();
                timing.presentationTime += feed->offset;
                if (timing.decodeTime.isValid()) timing.decodeTime += feed->offset;
                sample = sample->copyWithNewTiming(timing);
            }
            const media::MediaTime end =
                sample->presentationTime() + (sample->duration().isNumeric() ? sample->duration() : media::MediaTime(1, 30));
            if (end > feed->lastEnd) feed->lastEnd = end;
            renderer->enqueue(std::move(*sample));
        }
    });
    timebase->setRate(1);

    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> pulled{0};
    std::thread host;
    if (pull) {
        auto endpoint = server.surfaceEndpoint(context->contextId());
        if (!endpoint) return 4;
        host = std::thread([&running, &pulled, endpoint = std::move(*endpoint)] {
            auto next = std::chrono::steady_clock::now();
            while (running) {
                next += std::chrono::nanoseconds(1'000'000'000 / 30);
                std::this_thread::sleep_until(next);
                if (graphics::SurfaceChannel::pullFrame(endpoint.pullChannel, 1s)) ++pulled;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(clipSeconds));
    running = false;
    if (host.joinable()) host.join();
    renderer->stopRequestingMediaData();
    queue.sync([] {});
    const auto shown = renderer->displayedFrame();
    std::fprintf(stderr, "  played to %.2f s, frame at %.2f s, %llu frames pulled, %llu composed, status %d\n",
                 timebase->time().seconds(), shown ? shown->presentationTime().seconds() : -1.0,
                 static_cast<unsigned long long>(pulled.load()),
                 static_cast<unsigned long long>(server.compositionCount(context->contextId())),
                 static_cast<int>(renderer->status()));
    return renderer->status() == media::SampleBufferRenderer::Status::failed ? 5 : 0;
}

// --- the parent: makes the clip and compares ------------------------------------------------

std::filesystem::path makeClip(const std::filesystem::path& folder) {
    const auto clip = folder / "playback-1080p30-30s-10M.mp4";
    if (std::filesystem::exists(clip)) return clip;
    std::filesystem::create_directories(folder);
    const auto partial = folder / "playback-1080p30-30s-10M.partial.mp4";
    std::fprintf(stderr, "making %s with ffmpeg (once)\n", clip.c_str());
    const Measured made = runMeasured({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=size=1920x1080:rate=30,noise=alls=6:allf=t", "-t", "30", "-c:v", "libx264",
                                       "-preset", "veryfast", "-crf", "23", "-maxrate", "10M", "-bufsize", "20M", "-g",
                                       "60", "-pix_fmt", "yuv420p",
                                       partial.string()});
    if (!made.ok) return {};
    std::filesystem::rename(partial, clip);
    return clip;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() >= 2 && arguments[0] == "--play") {
        const bool pull = arguments.size() >= 3 && arguments[2] == "--pull";
        return play(arguments[1], pull);
    }
    int repeat = 3;
    std::filesystem::path clip;
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--repeat") repeat = std::max(1, std::atoi(arguments[i + 1].c_str()));
        if (arguments[i] == "--clip") clip = arguments[i + 1];
    }
    if (clip.empty()) clip = makeClip(std::filesystem::path(ORVANE_BINARY_DIR) / "bench-clips");
    if (clip.empty()) {
        std::fprintf(stderr, "cannot make the clip (is ffmpeg with libx264 installed?)\n");
        return 1;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::vector<std::string> ffmpegCommand{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads",
                                                 "1",      "-i",       clip.string(), "-f",        "null",   "-"};
    struct Round {
        Measured playing;
        Measured ffmpeg;  // summed over its passes; cpuSeconds per pass of the clip
        int passes = 0;
    };
    // Plays once and decodes with ffmpeg until the playing is over (finishing the pass under way).
    auto round = [&](bool pull) {
        Round result;
        std::atomic<bool> playing{true};
        std::thread beside([&] {
            while (playing) {
                const Measured pass = runMeasured(ffmpegCommand);
                if (!pass.ok) return;
                result.ffmpeg.cpuSeconds += pass.cpuSeconds;
                result.ffmpeg.peakRssMiB = std::max(result.ffmpeg.peakRssMiB, pass.peakRssMiB);
                ++result.passes;
            }
        });
        std::vector<std::string> command{self, "--play", clip.string()};
        if (pull) command.push_back("--pull");
        result.playing = runMeasured(command);
        playing = false;
        beside.join();
        result.ffmpeg.ok = result.passes > 0;
        if (result.passes > 0) result.ffmpeg.cpuSeconds /= result.passes;
        return result;
    };
    std::vector<Round> still, pulled;
    for (int i = 0; i < repeat; ++i) {
        std::fprintf(stderr, "round %d of %d\n", i + 1, repeat);
        still.push_back(round(false));
        pulled.push_back(round(true));
        if (!still.back().playing.ok || !pulled.back().playing.ok || !still.back().ffmpeg.ok || !pulled.back().ffmpeg.ok) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
    }
    std::printf("clip: %s (%.0f s, 1920x1080, 30 fps)\n", clip.c_str(), clipSeconds);
    std::printf("CPU seconds per second of video; ffmpeg decoding the same clip on another core meanwhile\n");
    auto perSecond = [](const Measured& run) { return run.cpuSeconds / clipSeconds; };
    std::vector<double> stillRatios, addedRatios, stillRss, pulledRss;
    for (int i = 0; i < repeat; ++i) {
        const Round& s0 = still[static_cast<std::size_t>(i)];
        const Round& p0 = pulled[static_cast<std::size_t>(i)];
        const double stillRatio = perSecond(s0.playing) / perSecond(s0.ffmpeg);
        const double pulledRatio = perSecond(p0.playing) / perSecond(p0.ffmpeg);
        stillRatios.push_back(stillRatio);
        addedRatios.push_back(pulledRatio - stillRatio);
        stillRss.push_back(s0.playing.peakRssMiB - s0.ffmpeg.peakRssMiB);
        pulledRss.push_back(p0.playing.peakRssMiB - p0.ffmpeg.peakRssMiB);
        std::printf("round %d: nobody pulling %.3f (ffmpeg %.3f, %d passes) = %.2fx; pulled at 30 fps %.3f (ffmpeg %.3f) = "
                    "%.2fx, so pulling adds %.2fx; peak RSS %.1f / %.1f MiB, ffmpeg %.1f MiB\n",
                    i + 1, perSecond(s0.playing), perSecond(s0.ffmpeg), s0.passes, stillRatio, perSecond(p0.playing),
                    perSecond(p0.ffmpeg), pulledRatio, pulledRatio - stillRatio, s0.playing.peakRssMiB,
                    p0.playing.peakRssMiB, s0.ffmpeg.peakRssMiB);
    }
    auto range = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return std::make_pair(values.front(), values.back());
    };
    const auto [stillLow, stillHigh] = range(stillRatios);
    const auto [addedLow, addedHigh] = range(addedRatios);
    const auto [stillRssLow, stillRssHigh] = range(stillRss);
    const auto [pulledRssLow, pulledRssHigh] = range(pulledRss);
    std::printf("nobody pulling: %.2fx to %.2fx of ffmpeg (median %.2fx); pulling adds %.2fx to %.2fx (median %.2fx)\n",
                stillLow, stillHigh, median(stillRatios), addedLow, addedHigh, median(addedRatios));
    std::printf("peak RSS beside ffmpeg's: %+.1f to %+.1f MiB nobody pulling, %+.1f to %+.1f MiB pulled\n", stillRssLow,
                stillRssHigh, pulledRssLow, pulledRssHigh);
    return 0;
}
