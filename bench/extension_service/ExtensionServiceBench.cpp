// Request round trips between a host process and the staged extension process: latency of
// an untracked request, how many connections are served at once, and the picker model of a
// 1,000-video library (thumbnails already made) from request to reply, with the extension's
// memory right after the requests and once it has been quiet a moment; and what the extension
// process holds (descriptors, threads, resident memory) before, during and after a churn of
// 10,000 connections, 2,000 connections held open at once, and 20 connections that each
// stall in the middle of a 16 MiB frame.
//
//   scripts/with-dbus build/bench/extension_service/orvane_extension_service_bench
//       [--benchmark_filter=Picker]   (as root: the trusted host copy must be root's)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "AurivexExtension/HeapRelease.h"
#include "ExtensionHarness.h"
#include "platform/system/ProcessRunner.h"
#include "tests/fixtures/PickerLibrary.h"

namespace {

using orvane::ext::testing::ChildProcess;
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

// The extension reads a video's record again on every scan until the record has been left
// alone for a second; a user's library has been on disk far longer than that when the picker
// asks, so the requests are timed once the library written by the setup has settled.
void letPickerLibrarySettle() {
    pickerSetup();
    static const auto written = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(written + std::chrono::milliseconds(1500));
}

// The extension's resident and peak memory in MiB, from its status file.
double memoryMiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return -1;
}

// The given setup, or nothing (and the benchmark skipped) when it cannot run.
Setup* started(Setup& s, benchmark::State& state) {
    if (!s.ready || ::geteuid() != 0) {
        state.SkipWithError("needs root (the trusted host copy must be root's) and a started extension");
        return nullptr;
    }
    return &s;
}

Setup* started(benchmark::State& state) { return started(setup(), state); }

std::string runClient(Setup& chosen, const std::string& mode, std::size_t count, benchmark::State& state) {
    Setup* s = started(chosen, state);
    if (!s) return {};
    auto run = ProcessRunner::run(s->client, {s->extension->socket().string(), mode, std::to_string(count)},
                                  {.watchdog = std::chrono::seconds(120)});
    if (!run || !run->exitedWith(0)) {
        state.SkipWithError(("client failed: " + (run ? run->output : run.error().message)).c_str());
        return {};
    }
    return run->output;
}

std::string runClient(const std::string& mode, std::size_t count, benchmark::State& state) {
    return runClient(setup(), mode, count, state);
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
    letPickerLibrarySettle();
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
        // The free heap goes back to the system once the picker has been quiet for a moment.
        std::this_thread::sleep_for(orvane::ext::HeapRelease::kQuietPeriod + std::chrono::milliseconds(500));
        state.counters["extension_idle_rss_MiB"] = memoryMiB(pickerSetup().extension->pid(), "VmRSS");
    }
}
BENCHMARK(BM_PickerModelOfThousandVideos)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a process holds, read from /proc.
struct Holdings {
    double descriptors = 0;
    double threads = 0;
    double residentMiB = 0;
};

Holdings holdings(pid_t pid) {
    Holdings held;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (std::filesystem::directory_iterator it(proc / "fd", error), end; !error && it != end; it.increment(error))
        ++held.descriptors;
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) held.threads = std::stod(line.substr(8));
        if (line.starts_with("VmRSS:")) held.residentMiB = std::stod(line.substr(6)) / 1024.0;
    }
    return held;
}

// Waits (at most `limit`) until the holdings stop changing for a while: the extension has
// caught up with what the clients did.
Holdings settled(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Holdings last = holdings(pid);
    int stable = 0;
    while (stable < 10 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        const Holdings now = holdings(pid);
        stable = (now.descriptors == last.descriptors && now.threads == last.threads) ? stable + 1 : 0;
        last = now;
    }
    return last;
}

void report(benchmark::State& state, const std::string& stage, const Holdings& held) {
    state.counters["fds_" + stage] = held.descriptors;
    state.counters["threads_" + stage] = held.threads;
    state.counters["rss_mib_" + stage] = held.residentMiB;
}

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the bench client in a mode that holds its connections until its input closes, and
// waits until it says it has made them.
std::unique_ptr<ChildProcess> startHoldingClient(const std::string& mode, std::size_t count, const std::string& marker,
                                                 const std::filesystem::path& output) {
    auto& s = setup();
    std::filesystem::remove(output);
    auto child = std::make_unique<ChildProcess>(
        s.client, std::vector<std::string>{s.extension->socket().string(), mode, std::to_string(count)},
        std::map<std::string, std::string>{}, output);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (readText(output).find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return child;
}

void BM_ConnectionChurnThenManyOpen(benchmark::State& state) {
    constexpr std::size_t kChurned = 10'000;
    constexpr std::size_t kHeld = 2'000;
    for (auto _ : state) {
        Setup* s = started(state);
        if (!s) return;
        const pid_t pid = s->extension->pid();
        report(state, "before", settled(pid));
        if (runClient("churn", kChurned, state).empty()) return;
        report(state, "after_churn", settled(pid));

        const auto output = s->extension->home() / "hold.out";
        auto holder = startHoldingClient("hold", kHeld, "opened=", output);
        report(state, "held", settled(pid));
        state.counters["opened"] = field(readText(output), "opened");
        holder->closeInput();
        (void)holder->wait(std::chrono::seconds(30));
        report(state, "after", settled(pid));
    }
}
BENCHMARK(BM_ConnectionChurnThenManyOpen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StalledPartialFrames(benchmark::State& state) {
    constexpr std::size_t kStalled = 20;
    for (auto _ : state) {
        Setup* s = started(state);
        if (!s) return;
        const pid_t pid = s->extension->pid();
        report(state, "before", settled(pid));
        const auto output = s->extension->home() / "stall.out";
        auto staller = startHoldingClient("stall", kStalled, "stalled=", output);
        report(state, "stalled", settled(pid));
        state.counters["fully_sent"] = field(readText(output), "stalled");
        staller->closeInput();
        (void)staller->wait(std::chrono::seconds(30));
        report(state, "after", settled(pid));
    }
}
BENCHMARK(BM_StalledPartialFrames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
