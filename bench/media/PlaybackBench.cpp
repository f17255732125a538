// What playing a video costs the process that plays it, beside FFmpeg's own decoder.
//
// One run plays a 1080p30 H.264 clip for its 30 s at rate 1 through the playback stand-ins, the
// way a surface plays it: an asset reader feeds compressed samples to a display layer's sample
// renderer on a serial queue whenever the renderer is ready, and the renderer's timebase runs on
// the system clock. With --pull a host pulls every frame at 30 fps from the context's 1080p
// surface over its pull channel. Each run is a child process measured whole (CPU seconds and
// peak RSS from wait4), next to `ffmpeg -threads 1 -i CLIP -f null -` on the same clip in the
// same run. Runs alternate, so that load from elsewhere on the machine falls on all of them.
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

void report(const char* name, const std::vector<Measured>& runs, double baselineCpu, double baselineRss) {
    std::vector<double> perSecond;
    std::vector<double> rss;
    for (const auto& run : runs) {
        perSecond.push_back(run.cpuSeconds / clipSeconds);
        rss.push_back(run.peakRssMiB);
    }
    auto [cpuMin, cpuMax] = std::minmax_element(perSecond.begin(), perSecond.end());
    auto [rssMin, rssMax] = std::minmax_element(rss.begin(), rss.end());
    std::printf("%-28s CPU %.3f-%.3f s per s of video", name, *cpuMin, *cpuMax);
    if (baselineCpu > 0) std::printf(" (%.2fx-%.2fx of ffmpeg)", *cpuMin / baselineCpu, *cpuMax / baselineCpu);
    std::printf(", peak RSS %.1f-%.1f MiB", *rssMin, *rssMax);
    if (baselineRss > 0) std::printf(" (%+.1f to %+.1f MiB)", *rssMin - baselineRss, *rssMax - baselineRss);
    std::printf("\n  runs:");
    for (double value : perSecond) std::printf(" %.3f", value);
    std::printf("\n");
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
    std::vector<Measured> ffmpeg, still, pulled;
    for (int round = 0; round < repeat; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, repeat);
        ffmpeg.push_back(runMeasured({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i",
                                      clip.string(), "-f", "null", "-"}));
        still.push_back(runMeasured({self, "--play", clip.string()}));
        pulled.push_back(runMeasured({self, "--play", clip.string(), "--pull"}));
        if (!ffmpeg.back().ok || !still.back().ok || !pulled.back().ok) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
    }
    std::vector<double> ffmpegCpu, ffmpegRss;
    for (const auto& run : ffmpeg) {
        ffmpegCpu.push_back(run.cpuSeconds / clipSeconds);
        ffmpegRss.push_back(run.peakRssMiB);
    }
    const double baselineCpu = median(ffmpegCpu);
    const double baselineRss = median(ffmpegRss);
    std::printf("clip: %s (%.0f s, 1920x1080, 30 fps)\n", clip.c_str(), clipSeconds);
    report("ffmpeg -threads 1 -f null", ffmpeg, 0, 0);
    report("playing, nobody pulling", still, baselineCpu, baselineRss);
    report("playing, pulled at 30 fps", pulled, baselineCpu, baselineRss);
    // Each round's runs side by side, so that the ratios compare runs made under the same load.
    for (std::size_t i = 0; i < ffmpeg.size(); ++i) {
        const double base = ffmpeg[i].cpuSeconds;
        std::printf("round %zu: playing %.2fx of ffmpeg, pulling adds %.3fx of ffmpeg, RSS %+.1f / %+.1f MiB beside ffmpeg\n",
                    i + 1, still[i].cpuSeconds / base, (pulled[i].cpuSeconds - still[i].cpuSeconds) / base,
                    still[i].peakRssMiB - ffmpeg[i].peakRssMiB, pulled[i].peakRssMiB - ffmpeg[i].peakRssMiB);
    }
    return 0;
}
