// Request round trips between a host process and the staged extension process: latency of
// an untracked request, and how many connections are served at once.

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "ExtensionHarness.h"
#include "platform/system/ProcessRunner.h"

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

Setup& setup() {
    static Setup* const instance = [] {
        auto* created = new Setup();
        ExtensionProcess::Options options;
        options.verbose = false;
        created->extension = std::make_unique<ExtensionProcess>(options);
        created->ready = created->extension->start();
        created->client = installClient(created->extension->trustedFolder(), "wallpaper-bench-host", 0755,
                                        ORVANE_EXTENSION_BENCH_CLIENT);
        return created;
    }();
    return *instance;
}

std::string runClient(const std::string& mode, std::size_t count, benchmark::State& state) {
    auto& s = setup();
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
        const std::string output = runClient("latency", kRequests, state);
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
        const std::string output = runClient("concurrent", connections, state);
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

}  // namespace

BENCHMARK_MAIN();
