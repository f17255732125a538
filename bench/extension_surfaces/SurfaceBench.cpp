// Surfaces of the staged extension process as a host meets them, on a 1080p30 H.264 clip:
//
// - BM_ColdAcquire: 100 acquisitions, each the first of a freshly started extension (a cold
//   start: no live renderer on the display); the reply latency and the time until the first
//   video frame is in the surface, median and 99th percentile.
// - BM_PlayingSurfaces/N: N surfaces (two per display) of the one clip playing at once while
//   the host pulls each at 30 Hz for 10 s; the extension's CPU time (user + system) per second
//   of real time, and how far the slowest surface's video moved on against real time.
//
// Run on the machine's two cores, alone (it is heavy):
//   taskset -c 0,1 build/bench/extension_surfaces/orvane_extension_surfaces_bench
// Needs root, as the trusted host copy must be root's.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ExtensionHarness.h"
#include "platform/system/ProcessRunner.h"
#include "tests/fixtures/ClipGenerator.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using orvane::ext::testing::ExtensionProcess;
using orvane::ext::testing::installClient;
using orvane::platform::system::ProcessRunner;

constexpr const char* kVideoID = "0B8C6E0A-5E0D-4F7E-8E5B-2B4B2C2D9A11";
constexpr int kClipFrames = 90;  // 3 s at 30 fps
constexpr double kWidth = 1920;
constexpr double kHeight = 1080;

const fs::path& clip() {
    static const orvane::test::TemporaryFolder folder;
    static const fs::path path = [] {
        const fs::path made = folder / "clip-1080p30.mp4";
        auto written = orvane::test::ClipGenerator::writeClip(
            made, {.size = {1920, 1080}, .frameRateNumerator = 30, .frameCount = kClipFrames});
        if (!written) std::fprintf(stderr, "clip: %s\n", written.error().message.c_str());
        return made;
    }();
    return path;
}

// A started extension whose library holds the clip, with the bench client as a trusted host.
struct Extension {
    std::unique_ptr<ExtensionProcess> process;
    fs::path client;
    bool ready = false;
};

Extension startExtension() {
    Extension extension;
    ExtensionProcess::Options options;
    options.verbose = false;
    extension.process = std::make_unique<ExtensionProcess>(options);
    const fs::path folder = extension.process->documents() / "videos" / kVideoID;
    fs::create_directories(folder);
    fs::copy_file(clip(), folder / "video.mp4");
    std::ofstream(folder / "metadata.json")
        << R"({"id":")" << kVideoID
        << R"(","name":"Bench","filename":"video.mp4","duration":3.0,"fps":30.0,"resolution":[1920,1080],"dateAdded":100.0})";
    extension.ready = extension.process->start();
    extension.client = installClient(extension.process->trustedFolder(), "wallpaper-bench-host", 0755,
                                     ORVANE_SURFACE_BENCH_CLIENT);
    return extension;
}

std::string runClient(const Extension& extension, const std::vector<std::string>& arguments, benchmark::State& state) {
    if (!extension.ready || ::geteuid() != 0) {
        state.SkipWithError("needs root (the trusted host copy must be root's) and a started extension");
        return {};
    }
    std::vector<std::string> all = {extension.process->socket().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto run = ProcessRunner::run(extension.client, all, {.watchdog = std::chrono::seconds(120)});
    if (!run || !run->exitedWith(0)) {
        state.SkipWithError(("client failed: " + (run ? run->outputText() : run.error().message)).c_str());
        return {};
    }
    return run->outputText();
}

double field(const std::string& output, const std::string& name) {
    const auto at = output.find(name + "=");
    return at == std::string::npos ? -1 : std::stod(output.substr(at + name.size() + 1));
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// User plus system CPU seconds the process has used so far.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_ColdAcquire(benchmark::State& state) {
    constexpr int kAcquisitions = 100;
    for (auto _ : state) {
        std::vector<double> replies, firstFrames;
        for (int i = 0; i < kAcquisitions; ++i) {
            const Extension extension = startExtension();
            const std::string output = runClient(
                extension, {"first-frame", kVideoID, "1", std::to_string(kWidth), std::to_string(kHeight)}, state);
            if (output.empty()) return;
            replies.push_back(field(output, "reply_us") / 1000);
            firstFrames.push_back(field(output, "first_frame_us") / 1000);
        }
        state.counters["acquisitions"] = kAcquisitions;
        state.counters["reply_median_ms"] = percentile(replies, 0.5);
        state.counters["reply_p99_ms"] = percentile(replies, 0.99);
        state.counters["first_frame_median_ms"] = percentile(firstFrames, 0.5);
        state.counters["first_frame_p99_ms"] = percentile(firstFrames, 0.99);
    }
}
BENCHMARK(BM_ColdAcquire)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PlayingSurfaces(benchmark::State& state) {
    const int surfaces = static_cast<int>(state.range(0));
    constexpr double kSeconds = 10;
    for (auto _ : state) {
        const Extension extension = startExtension();
        const double cpuBefore = cpuSeconds(extension.process->pid());
        const auto start = std::chrono::steady_clock::now();
        const std::string output =
            runClient(extension,
                      {"play", kVideoID, std::to_string(surfaces), std::to_string(kSeconds), std::to_string(kWidth),
                       std::to_string(kHeight), "30", std::to_string(kClipFrames)},
                      state);
        if (output.empty()) return;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpuSeconds(extension.process->pid()) - cpuBefore;
        state.counters["surfaces"] = surfaces;
        // Includes acquiring and the first frames, which the client waits for before its 10 s.
        state.counters["cpu_per_second"] = cpu / elapsed;
        state.counters["slowest_real_time"] = field(output, "slowest_advance") / (kSeconds * 30);
        state.counters["fastest_real_time"] = field(output, "fastest_advance") / (kSeconds * 30);
    }
}
BENCHMARK(BM_PlayingSurfaces)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
