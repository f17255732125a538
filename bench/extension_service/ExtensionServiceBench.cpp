// Request round trips between a host process and the staged extension process: latency of
// an untracked request, how many connections are served at once, and the picker model of a
// 1,000-video library (thumbnails already made) from request to reply.
//
//   scripts/with-dbus build/bench/extension_service/orvane_extension_service_bench
//       [--benchmark_filter=Picker]

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "ExtensionHarness.h"
#include "platform/system/ProcessRunner.h"
#include "tests/fixtures/PickerLibrary.h"

namespace {

using orvane::ext::testing::ExtensionProcess;
using orvane::ext::testing::installClient;
using orvane::platform::system::ProcessRunner;

// One extension for the whole run, with the bench client installed as a trusted caller. It
// is not named WallpaperAgent, so that tests which kill every agent by name leave it alone.
struct Setup {
    std::unique_ptr<ExtensionProcess> extension;
    std::filesystem::path client;
    bool ready = false;
};

// An extension with the bench client installed as a trusted caller, its library filled by
// `fill` before it starts. The client is not named WallpaperAgent, so that tests which kill
// every agent by name leave it alone.
std::unique_ptr<Setup> startSetup(const std::function<void(const std::filesystem::path& documents)>& fill) {
    auto created = std::make_unique<Setup>();
    ExtensionProcess::Options options;
    options.verbose = false;
    created->extension = std::make_unique<ExtensionProcess>(options);
    fill(created->extension->documents());
    created->ready = created->extension->start();
    created->client = installClient(created->extension->trustedFolder(), "wallpaper-bench-host", 0755,
                                    ORVANE_EXTENSION_BENCH_CLIENT);
    return created;
}

// Each extension ends with the benchmark process: the setups are destroyed at exit.
Setup& setup() {
    static const std::unique_ptr<Setup> instance = startSetup([](const std::filesystem::path&) {});
    return *instance;
}

constexpr int kPickerVideos = 1000;

Setup& pickerSetup() {
    static const std::unique_ptr<Setup> instance = startSetup(
        [](const std::filesystem::path& documents) { orvane::test::writePickerLibrary(documents / "videos", kPickerVideos); });
    return *instance;
}

// The extension's resident and peak memory in MiB, from its status file.
double memoryMiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return -1;
}

std::string runClient(Setup& s, const std::string& mode, std::size_t count, benchmark::State& state) {
    if (!s.ready || ::geteuid() != 0) {
        state.SkipWithError("needs root (the trusted host copy must be root's) and a started extension");
        return {};
    }
    auto run = ProcessRunner::run(s.client, {s.extension->socket().string(), mode, std::to_string(count)},
                                  {.watchdog = std::chrono::seconds(120)});
    if (!run || !run->exitedWith(0)) {
        state.SkipWithError(("client failed: " + (run ? run->output : run.error().message)).c_str());
        return {};
    }
    return run->output;
}

double field(const std::string& output, const std::string& name) {
    const auto at = output.find(name + "=");
    return at == std::string::npos ? -1 : std::stod(output.substr(at + name.size() + 1));
}

void BM_UntrackedRequestRoundTrip(benchmark::State& state) {
    constexpr std::size_t kRequests = 10'000;
    for (auto _ : state) {
        const std::string output = runClient(setup(), "latency", kRequests, state);
        if (output.empty()) return;
        state.counters["requests"] = static_cast<double>(kRequests);
        state.counters["median_us"] = field(output, "median_us");
        state.counters["p99_us"] = field(output, "p99_us");
    }
}
BENCHMARK(BM_UntrackedRequestRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConcurrentConnectionsServed(benchmark::State& state) {
    const auto connections = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const std::string output = runClient(setup(), "concurrent", connections, state);
        if (output.empty()) return;
        state.counters["connections"] = static_cast<double>(connections);
        state.counters["served"] = field(output, "served");
        state.counters["all_replies_s"] = field(output, "seconds");
    }
}
BENCHMARK(BM_ConcurrentConnectionsServed)
    ->Arg(64)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The figure of the picker: request to reply, from a client process, 1,000 videos.
void BM_PickerModelOfThousandVideos(benchmark::State& state) {
    constexpr std::size_t kRequests = 50;
    for (auto _ : state) {
        const std::string output = runClient(pickerSetup(), "picker", kRequests, state);
        if (output.empty()) return;
        state.counters["requests"] = static_cast<double>(kRequests);
        state.counters["items"] = field(output, "items");
        state.counters["median_ms"] = field(output, "median_ms");
        state.counters["p99_ms"] = field(output, "p99_ms");
        state.counters["host_decode_ms"] = field(output, "decode_ms");
        state.counters["extension_rss_MiB"] = memoryMiB(pickerSetup().extension->pid(), "VmRSS");
        state.counters["extension_peak_MiB"] = memoryMiB(pickerSetup().extension->pid(), "VmHWM");
    }
}
BENCHMARK(BM_PickerModelOfThousandVideos)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
