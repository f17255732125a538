// "apply" of a 1080p, 30-second H.264 clip (about 45 MB at 12 Mbit/s, made by the ffmpeg
// command) to the two displays of a new user's home, at its first attempt: the stand-in agent
// keeps the edit, so the store is verified once.
//
//   scripts/with-dbus build/bench/host_staging/orvane_host_staging_bench --benchmark_repetitions=3
//
// ApplyPhases runs "apply" in process, the host tool's own sequence on the system's steps, and
// reports each step in milliseconds: media (the identifier, playability, track and duration
// checks), preservation (both desktop pictures), copy (the staging: copy, record, index, slot,
// preferences; the video itself is copied ahead from the end of the checks on, so this is what
// the staging adds), register (the plug-in registry commands), edit (the journalled store edit
// without the agent restart, so including its 0.75 s of settling sleeps, and its preparation,
// which runs beside the registration), restart (killing the
// agent and waiting for the new one), cleanup. The media checks run beside the preservation, and
// the registration beside the rest of the preservation and the staging, so the steps add up to
// more than apply_ms, the whole run. floor is the transaction's lower bound, 0.75 s plus the measured restart, and
// above_floor what the whole apply spends beyond it (in ms and in percent of the floor).
// ApplyProcess runs the host tool itself for the same apply. Preservation and PreservationPicture
// measure the desktop preservation alone, in a home of their own without an agent. Every iteration starts again from
// the user's own store with an empty container. Runs in TMPDIR (else /tmp); restarts every
// WallpaperAgent of the user.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "host/cli/OrvaneWallpaperHost.h"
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
#include "platform/graphics/PictureReader.h"
#include "platform/graphics/PngCodec.h"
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
        // The host tool's process runs with these.
        host::OrvaneWallpaperHost::tuneHeap();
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

// The system's steps, each timed; the staged registration is the bench's own bundle, and the
// agent restart inside the store edit is timed on its own. Steps that run side by side are each
// timed from their own start to their own end.
template <typename Step>
auto timed(double& into, Step step) {
    const auto start = Clock::now();
    auto result = step();
    into += millisecondsSince(start);
    return result;
}

class TimedOperations final : public host::SystemHostOperations {
public:
    double media = 0, preservation = 0, staging = 0, registration = 0, edit = 0, restart = 0, cleanup = 0;

    Result<void> preserveDesktops(const std::vector<std::string>& displays,
                                  const std::function<void()>& picturesInHand) override {
        return timed(preservation, [&] { return SystemHostOperations::preserveDesktops(displays, picturesInHand); });
    }
    Result<void> checkVideo(const std::string& videoPath, const std::string& id) override {
        return timed(media, [&] { return SystemHostOperations::checkVideo(videoPath, id); });
    }
    Result<std::string> stageVideo(const std::string& videoPath, const std::string& id, const std::string& name,
                                   const std::set<std::string>& protectedIDs) override {
        return timed(staging, [&] { return SystemHostOperations::stageVideo(videoPath, id, name, protectedIDs); });
    }
    Result<void> registerExtension() override {
        return timed(registration, [] {
            return host::ExtensionRegistration::registerExtension(fs::path(ORVANE_STAGE_DIR) / "Orvane.app");
        });
    }
    void prepareStoreEdit(const std::string& slot, const std::vector<std::string>& displays, bool all) override {
        timed(edit, [&] {
            SystemHostOperations::prepareStoreEdit(slot, displays, all);
            return 0;
        });
    }
    Result<void> applyStoreEdit(const std::string& slot, const std::vector<std::string>& displays, bool all) override {
        auto environment = storeTransactionEnvironment();
        double restarted = 0;
        environment.restartAgentAndWait = [&restarted] {
            return timed(restarted, [] { return host::AgentRestart::restartAgentAndWait(); });
        };
        double whole = 0;
        auto applied = timed(whole, [&] { return SystemHostOperations::applyStoreEdit(slot, displays, all, environment); });
        edit += whole - restarted;
        restart += restarted;
        return applied;
    }
    Result<void> removeObsoleteSlots(const std::set<std::string>& keeping) override {
        return timed(cleanup, [&] { return SystemHostOperations::removeObsoleteSlots(keeping); });
    }
};

void ApplyPhases(benchmark::State& state) {
    auto& sandbox = Sandbox::shared();
    const std::string request = std::string(R"({"videoPath":")") + sandbox.clip().string() + R"(","id":")" + kID +
                                R"(","name":"Harbour"})";
    TimedOperations totals;
    double whole = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sandbox.reset();
        state.ResumeTiming();

        TimedOperations operations;
        const auto start = Clock::now();
        auto applied = host::OrvaneWallpaperHost::run({"apply", request}, operations);
        whole += millisecondsSince(start);
        require(applied.ok(), "apply: " + (applied ? "" : applied.error().message));
        totals.media += operations.media;
        totals.preservation += operations.preservation;
        totals.staging += operations.staging;
        totals.registration += operations.registration;
        totals.edit += operations.edit;
        totals.restart += operations.restart;
        totals.cleanup += operations.cleanup;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["media_ms"] = totals.media / n;
    state.counters["preservation_ms"] = totals.preservation / n;
    state.counters["copy_ms"] = totals.staging / n;
    state.counters["register_ms"] = totals.registration / n;
    state.counters["edit_ms"] = totals.edit / n;
    state.counters["restart_ms"] = totals.restart / n;
    state.counters["cleanup_ms"] = totals.cleanup / n;
    state.counters["apply_ms"] = whole / n;
    state.counters["floor_ms"] = 750 + totals.restart / n;
    // The whole apply against its floor: what the run spends beyond the sleeps and the restart.
    const double above = whole / n - 750 - totals.restart / n;
    state.counters["above_floor_ms"] = above;
    state.counters["above_floor_pct"] = 100 * above / (750 + totals.restart / n);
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

// The desktop preservation of the same home on its own, without an agent: the whole of it
// (Preservation) and, per display, reading its picture at the size needed (decoding it, then
// shrinking and turning it upright) and encoding the PNG.
class PictureHome {
public:
    static PictureHome& shared() {
        static PictureHome home;
        return home;
    }
    const test::DemoHome::Layout& layout() const { return layout_; }
    host::DesktopPreservation::Environment environment() const {
        return {.documents = folder_ / "Documents",
                .store = layout_.home / "Library/Application Support/com.apple.wallpaper/Store/Index.plist",
                .journal = folder_ / "transaction.plist",
                .screens = [this] { return Result<std::vector<platform::system::Display>>(layout_.displays); }};
    }

private:
    PictureHome() {
        auto layout = test::DemoHome::prepare(folder_.path());
        require(layout.ok(), "home: " + (layout ? "" : layout.error().message));
        layout_ = *layout;
    }
    test::TemporaryFolder folder_;
    test::DemoHome::Layout layout_;
};

void Preservation(benchmark::State& state) {
    const auto& home = PictureHome::shared();
    std::vector<std::string> displays;
    for (const auto& display : home.layout().displays) displays.push_back(display.uuid);
    for (auto _ : state) require(host::DesktopPreservation::prepare(displays, home.environment()).ok(), "preservation");
}
BENCHMARK(Preservation)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void PreservationPicture(benchmark::State& state) {
    const auto& display = PictureHome::shared().layout().displays.at(static_cast<std::size_t>(state.range(0)));
    const int longer = std::max(static_cast<int>(std::lround(display.width * display.scale)),
                                static_cast<int>(std::lround(display.height * display.scale)));
    double decode = 0, upright = 0, encode = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto decoded = platform::graphics::PictureReader::decodeThumbnail(*display.desktopPicture, longer);
        require(decoded.ok(), "picture");
        decode += millisecondsSince(start);
        start = Clock::now();
        auto picture = std::move(decoded).value().upright();
        require(picture.ok(), "upright picture");
        upright += millisecondsSince(start);
        start = Clock::now();
        auto png = platform::graphics::PngCodec::encode(*picture);
        require(png.ok(), "png");
        encode += millisecondsSince(start);
        bytes = png->size();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["read_ms"] = (decode + upright) / n;
    state.counters["decode_ms"] = decode / n;
    state.counters["upright_ms"] = upright / n;
    state.counters["encode_ms"] = encode / n;
    state.counters["png_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(PreservationPicture)->ArgName("display")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace orvane::bench

BENCHMARK_MAIN();
