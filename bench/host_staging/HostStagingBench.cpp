// "apply" of a 1080p, 30-second H.264 clip (about 45 MB at 12 Mbit/s, made by the ffmpeg
// command) to the two displays of a new user's home, at its first attempt: the stand-in agent
// keeps the edit, so the store is verified once.
//
//   scripts/with-dbus build/bench/host_staging/orvane_host_staging_bench --benchmark_repetitions=3
//
// ApplyPhases runs the steps of "apply" in process and reports each phase in milliseconds:
// media (the playability, track and duration checks), copy (the rest of the staging: copy,
// record, index, slot, preferences), preservation (both desktop pictures), register (the
// plug-in registry commands), edit (the journalled store edit without the agent restart, so
// including its 0.75 s of settling sleeps), restart (killing the agent and waiting for the new
// one), cleanup; floor is the transaction's lower bound, 0.75 s plus the measured restart.
// ApplyProcess runs the host tool itself for the same apply. Every iteration starts again from
// the user's own store with an empty container. Runs in TMPDIR (else /tmp); restarts every
// WallpaperAgent of the user.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "host/cli/SystemHostOperations.h"
#include "host/runtime/AgentRestart.h"
#include "host/runtime/ExtensionRegistration.h"
#include "host/runtime/HostLocations.h"
#include "host/runtime/HostNotifications.h"
#include "host/runtime/StoreLock.h"
#include "host/staging/DesktopPreservation.h"
#include "host/staging/LockScreenVideoLibrary.h"
#include "host/store/LockScreenStoreTransaction.h"
#include "host/store/WallpaperVideoReferences.h"
#include "platform/system/ProcessRunner.h"
#include "tests/fixtures/SupervisedAgent.h"
#include "tests/fixtures/TemporaryFolder.h"
#include "tests/host_staging/DemoHome.h"

namespace orvane::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kID = "6F1C2B3A-4D5E-4F60-8A9B-0C1D2E3F4A5B";

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// One home, one clip and one agent for the whole program: HOME must be set before the host's
// locations are first asked for.
class Sandbox {
public:
    static Sandbox& shared() {
        static Sandbox sandbox;
        return sandbox;
    }

    const fs::path& clip() const { return clip_; }
    const std::vector<std::string>& displays() const { return displays_; }

    // Back to the user's own store with an empty container and no journal.
    void reset() const {
        std::error_code ignored;
        fs::remove_all(host::HostLocations::documents(), ignored);
        fs::remove(host::HostLocations::journal(), ignored);
        require(host::LockScreenStoreTransaction::write(userStore_, host::HostLocations::index()).ok(), "store reset");
    }

private:
    Sandbox() {
        ::setenv("HOME", folder_.path().c_str(), 1);
        auto layout = test::DemoHome::prepare(folder_.path());
        require(layout.ok(), "home: " + (layout ? "" : layout.error().message));
        ::setenv("ORVANE_DISPLAYS", layout->displaysFile.c_str(), 1);
        ::setenv("ORVANE_PLUGINKIT", (fs::path(ORVANE_STAGE_DIR) / "platform/bin/pluginkit").c_str(), 1);
        for (const auto& display : layout->displays) displays_.push_back(display.uuid);
        auto store = host::LockScreenStoreTransaction::read(host::HostLocations::index());
        require(store.ok(), "store");
        userStore_ = *store;

        clip_ = folder_ / "Harbour 1080p.mp4";
        platform::system::ProcessOptions options;
        options.watchdog = std::chrono::minutes(5);
        auto made = platform::system::ProcessRunner::run(
            "/usr/bin/ffmpeg",
            {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "30", "-c:v", "libx264",
             "-preset", "ultrafast", "-b:v", "12M", "-maxrate", "12M", "-bufsize", "24M", "-pix_fmt", "yuv420p",
             clip_.string()},
            options);
        require(made && made->exitedWith(0), "ffmpeg could not make the clip: " + (made ? made->output : made.error().message));

        auto started = supervisor_.start(fs::path(ORVANE_STAGE_DIR) / "platform/bin/wallpaper-agent-supervisor");
        require(started.ok(), started.ok() ? "" : started.error().message);
    }

    test::TemporaryFolder folder_;
    fs::path clip_;
    std::vector<std::string> displays_;
    plist::Dictionary userStore_;
    test::SupervisedAgent supervisor_;
};

void ApplyPhases(benchmark::State& state) {
    auto& sandbox = Sandbox::shared();
    double media = 0, copy = 0, preservation = 0, registration = 0, edit = 0, restart = 0, cleanup = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sandbox.reset();
        state.ResumeTiming();

        auto start = Clock::now();
        require(host::LockScreenVideoLibrary::inspect(sandbox.clip()).ok(), "media checks");
        const double checks = millisecondsSince(start);
        media += checks;

        start = Clock::now();
        require(host::DesktopPreservation::prepare(sandbox.displays()).ok(), "preservation");
        preservation += millisecondsSince(start);

        auto baseline = host::LockScreenStoreTransaction::baseline(host::HostLocations::index(), host::HostLocations::journal());
        require(baseline.ok(), "baseline");
        start = Clock::now();
        auto slot = host::LockScreenVideoLibrary::prepare(sandbox.clip(), kID, "Harbour",
                                                          host::WallpaperVideoReferences::ids(*baseline));
        require(slot.ok(), "staging");
        copy += millisecondsSince(start) - checks;

        start = Clock::now();
        require(host::ExtensionRegistration::registerExtension(fs::path(ORVANE_STAGE_DIR) / "Orvane.app").ok(), "registration");
        host::HostNotifications::notify("libraryChanged");
        registration += millisecondsSince(start);

        auto environment = host::SystemHostOperations::storeTransactionEnvironment();
        double restarted = 0;
        environment.restartAgentAndWait = [&restarted] {
            const auto begin = Clock::now();
            auto result = host::AgentRestart::restartAgentAndWait();
            restarted += millisecondsSince(begin);
            return result;
        };
        start = Clock::now();
        auto applied = host::withStoreLock(
            [&] { return host::LockScreenStoreTransaction::apply(*slot, sandbox.displays(), true, environment); });
        require(applied.ok(), "store edit: " + (applied ? "" : applied.error().message));
        edit += millisecondsSince(start) - restarted;
        restart += restarted;

        start = Clock::now();
        require(host::LockScreenVideoLibrary::removeObsoleteSlots({*slot}).ok(), "clean-up");
        host::HostNotifications::notify("libraryChanged");
        host::HostNotifications::notify("prefsChanged");
        cleanup += millisecondsSince(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["media_ms"] = media / n;
    state.counters["copy_ms"] = copy / n;
    state.counters["preservation_ms"] = preservation / n;
    state.counters["register_ms"] = registration / n;
    state.counters["edit_ms"] = edit / n;
    state.counters["restart_ms"] = restart / n;
    state.counters["cleanup_ms"] = cleanup / n;
    state.counters["floor_ms"] = 750 + restart / n;
    state.counters["clip_MB"] = static_cast<double>(fs::file_size(sandbox.clip())) / 1e6;
}
BENCHMARK(ApplyPhases)->Unit(benchmark::kMillisecond)->Iterations(5);

void ApplyProcess(benchmark::State& state) {
    auto& sandbox = Sandbox::shared();
    const std::string request = std::string(R"({"videoPath":")") + sandbox.clip().string() + R"(","id":")" + kID +
                                R"(","name":"Harbour"})";
    const fs::path host = fs::path(ORVANE_STAGE_DIR) / "Orvane.app/Contents/MacOS/OrvaneWallpaperHost";
    for (auto _ : state) {
        state.PauseTiming();
        sandbox.reset();
        state.ResumeTiming();
        platform::system::ProcessOptions options;
        options.watchdog = std::chrono::seconds(60);
        auto finished = platform::system::ProcessRunner::run(host, {"apply", request}, options);
        require(finished && finished->exitedWith(0), "apply: " + (finished ? finished->output : finished.error().message));
    }
}
BENCHMARK(ApplyProcess)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace orvane::bench

BENCHMARK_MAIN();
