// Wall time of the host tool's store operations beside the supervised stand-in agent.
//
//   scripts/with-dbus build/bench/host_runtime/orvane_host_runtime_bench
//
// It runs in a temporary home, starts its own wallpaper-agent-supervisor and kills every
// WallpaperAgent of the user while it runs (as the host tool does), so run it alone.
//
// A successful apply cannot be faster than its fixed floor: 0.25 s + 0.5 s of settle pauses
// plus one agent restart. The apply benchmark reports where its time goes: restart_ms
// (restartAgentAndWait: pgrep, killall, then pgrep until a new agent shows up) and
// above_floor_ms (reading, editing and writing the store and the journal, and whatever the
// pauses overran).
// "restore" has no pauses; it is one process: start-up, read, write, killall.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "host/cli/SystemHostOperations.h"
#include "host/runtime/AgentRestart.h"
#include "host/runtime/HostLocations.h"
#include "host/store/LockScreenStoreTransaction.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/system/ProcessRunner.h"
#include "tests/fixtures/TemporaryFolder.h"

extern char** environ;

namespace {

namespace agent = orvane::host::AgentRestart;
namespace locations = orvane::host::HostLocations;
namespace transaction = orvane::host::LockScreenStoreTransaction;
using orvane::plist::Array;
using orvane::plist::Dictionary;
using Clock = std::chrono::steady_clock;

constexpr const char* kDisplay = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
constexpr const char* kSlot = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Dictionary picture(const std::string& file) {
    Dictionary choice{{"Provider", "com.apple.wallpaper.choice.image"},
                      {"Files", Array{Dictionary{{"relative", "file:///Users/u/Pictures/" + file}}}}};
    return Dictionary{{"Content", Dictionary{{"Choices", Array{choice}}, {"Shuffle", "$null"}}},
                      {"LastSet", orvane::plist::Date{780000000.0}}};
}

Dictionary userStore() {
    return Dictionary{
        {"SystemDefault", Dictionary{{"Type", "individual"}, {"Desktop", picture("default.heic")}}},
        {"Displays", Dictionary{{kDisplay, Dictionary{{"Type", "individual"}, {"Desktop", picture("beach.jpg")}}}}},
        {"Spaces", Dictionary{{"5E2F1A90-0C4B-4D8E-A6F3-1B7C2D9E0F42",
                               Dictionary{{"Default", Dictionary{{"Desktop", picture("forest.jpg")}}}}}}},
    };
}

// The store edit already in force, made without an agent restart (setup, not measured).
transaction::Environment quietEnvironment() {
    auto environment = orvane::host::SystemHostOperations::storeTransactionEnvironment();
    environment.restartAgentAndWait = []() -> orvane::Result<void> { return {}; };
    environment.reloadAgent = []() -> orvane::Result<void> { return {}; };
    environment.clock = std::make_shared<orvane::platform::dispatch::ManualClock>();
    return environment;
}

void resetStore() {
    std::filesystem::remove(locations::journal());
    if (!transaction::write(userStore(), locations::index()).ok()) std::abort();
}

void BM_RestoreProcess(benchmark::State& state) {
    const std::string host = std::string(ORVANE_STAGE_DIR) + "/Orvane.app/Contents/MacOS/OrvaneWallpaperHost";
    for (auto _ : state) {
        state.PauseTiming();
        resetStore();
        if (!transaction::apply(kSlot, {}, true, quietEnvironment()).ok()) std::abort();
        state.ResumeTiming();
        auto finished = orvane::platform::system::ProcessRunner::run(host, {"restore"});
        if (!finished || finished->output != "{\"success\":true}\n") {
            state.SkipWithError("restore failed");
            break;
        }
    }
}

void BM_ApplyFirstAttempt(benchmark::State& state) {
    constexpr auto pauses = transaction::settleBeforeWrite + transaction::settleAfterRestart;
    Clock::duration restarting{}, total{};
    for (auto _ : state) {
        state.PauseTiming();
        resetStore();
        state.ResumeTiming();
        auto environment = orvane::host::SystemHostOperations::storeTransactionEnvironment();
        environment.restartAgentAndWait = [&] {
            const auto start = Clock::now();
            auto restarted = agent::restartAgentAndWait();
            restarting += Clock::now() - start;
            return restarted;
        };
        const auto start = Clock::now();
        auto applied = transaction::apply(kSlot, {kDisplay}, false, environment);
        total += Clock::now() - start;
        if (!applied) {
            state.SkipWithError(applied.error().message.c_str());
            break;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["restart_ms"] = milliseconds(restarting) / n;
    state.counters["above_floor_ms"] = milliseconds(total - restarting) / n - milliseconds(pauses);
}

void BM_RestartAgentAndWait(benchmark::State& state) {
    for (auto _ : state) {
        if (!agent::restartAgentAndWait().ok()) {
            state.SkipWithError("the agent did not come back");
            break;
        }
    }
}

void BM_AgentPIDs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(agent::agentPIDs());
}

void BM_ReloadAgent(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(agent::reloadAgent());
        state.PauseTiming();
        // Let the supervisor bring the agent back before the next kill.
        while (agent::agentPIDs()->empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
    }
}

BENCHMARK(BM_RestoreProcess)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ApplyFirstAttempt)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_RestartAgentAndWait)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AgentPIDs)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ReloadAgent)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    const orvane::test::TemporaryFolder folder;
    const std::filesystem::path& home = folder.path();
    ::setenv("HOME", home.c_str(), 1);
    const auto displays = home / "displays.json";
    std::ofstream(displays) << R"({"displays": [{"number": 1, "uuid": ")" << kDisplay << R"(", "width": 1512, "height": 982}]})";
    ::setenv("ORVANE_DISPLAYS", displays.c_str(), 1);
    const auto video = transaction::stagedVideo(locations::documents(), kSlot);
    std::filesystem::create_directories(video.parent_path());
    std::ofstream(video) << "video";
    resetStore();

    std::string supervisor = std::string(ORVANE_STAGE_DIR) + "/platform/bin/wallpaper-agent-supervisor";
    char* supervisorArgv[] = {supervisor.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, supervisor.c_str(), nullptr, nullptr, supervisorArgv, environ) != 0) return 1;
    while (agent::agentPIDs()->empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return 0;
}
