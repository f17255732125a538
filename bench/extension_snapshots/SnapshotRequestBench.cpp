// How long the host waits for its answers, with the extension's request handler, queues, task
// pool and renderers running on the real clock in this process (the connection's transport
// is left out: its round trip is measured in bench/wallpaperkit):
// - a cold-start acquire whose video has a cached still for the display (a 1080p clip): from
//   the request's arrival to the reply carrying the context, which goes once the renderer is
//   made; each acquire is on a display without a surface, which is torn down afterwards;
// - a snapshot request while one such surface plays: from arrival to the reply carrying the
//   picture's surface.
// Each reports the median and the 99th percentile over 100 requests.
//
//   build/bench/extension_snapshots/orvane_extension_snapshot_requests_bench
//
// Everything lives in a temporary home (TMPDIR, else /tmp); the log is not verbose, as on a
// user's machine.

#include <stdlib.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "AurivexExtension/BMPCache.h"
#include "AurivexExtension/ColorDiag.h"
#include "AurivexExtension/Lifecycle.h"
#include "AurivexExtension/Logging.h"
#include "AurivexExtension/PowerMonitor.h"
#include "AurivexExtension/RuntimeHelpers.h"
#include "AurivexExtension/SnapshotCreation.h"
#include "AurivexExtension/StillBisect.h"
#include "AurivexExtension/SurfaceServices.h"
#include "AurivexExtension/VideoDiscovery.h"
#include "AurivexExtension/VideoLibrary.h"
#include "AurivexExtension/WallpaperPrefs.h"
#include "AurivexExtension/WallpaperState.h"
#include "AurivexExtension/WallpaperXPCHandler.h"
#include "common/AtomicFile.h"
#include "platform/dispatch/SystemClock.h"
#include "platform/dispatch/TaskPool.h"
#include "platform/graphics/BmpCodec.h"
#include "platform/media/ImageGenerator.h"
#include "platform/notify/DarwinNotifications.h"
#include "platform/system/Paths.h"
#include "platform/system/UserDefaults.h"
#include "platform/wallpaperkit/HostObjects.h"
#include "platform/wallpaperkit/WallpaperKitFramework.h"
#include "tests/fixtures/ClipGenerator.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::ext {
namespace {

namespace fs = std::filesystem;
namespace wk = platform::wallpaperkit;
using Clock = std::chrono::steady_clock;

// The same id names the video's folder, fills the record's id, feeds the hash in the still's file
// name and is the choice sent with each acquire. The four must agree, or the acquire would not
// find the video or its still.
constexpr const char* kVideo = "11111111-2222-4333-8444-555555555555";
constexpr int kRequests = 100;

// The home must be in place before the extension's shared log first looks for it.
const test::TemporaryFolder& home() {
    // Function-local statics are initialized once and in order, so the folder exists before its
    // path is read. The comma expression runs setenv for its effect and yields true only to give
    // the second static a value.
    static const test::TemporaryFolder folder;
    static const bool set = (::setenv("HOME", folder.path().c_str(), 1), true);
    (void)set;
    return folder;
}

// The extension's parts wired together in this process. Members are built in declaration order and
// later ones take earlier ones as arguments, so the order matters: root comes first because
// calling home() sets HOME before the documents path below it is computed.
struct Extension {
    const fs::path root = home().path();
    const fs::path documents = platform::paths::containerDocuments();
    const fs::path cacheFolder = root / "HostCaches" / "display";
    ExtensionLog log{documents};
    platform::system::UserDefaults defaults{root / "defaults.plist"};
    platform::notify::DarwinNotifications notifier;
    WallpaperState registry{defaults, notifier};
    VideoLibrary library{documents, log};
    platform::dispatch::DispatchQueue powerQueue{"bench.power", platform::dispatch::SystemClock::shared()};
    platform::dispatch::DispatchQueue prefsQueue{"bench.prefs", platform::dispatch::SystemClock::shared()};
    PowerMonitor power{root / "no-sysfs", powerQueue, log};
    WallpaperPrefs prefs{WallpaperPrefs::Dependencies{
        .documentsDir = documents,
        .log = log,
        .registry = registry,
        .library = library,
        .power = power,
        .notifier = notifier,
        .changeQueue = prefsQueue,
    }};
    VideoDiscovery discovery{{library, registry, prefs, power, std::nullopt}};
    const platform::dispatch::TaskPool& tasks = platform::dispatch::TaskPool::shared();
    BMPCache stillCache{registry, tasks, log};
    // This one queue is handed to both the teardowns and the handler, and the cold-start benchmark
    // runs its own teardowns on it too, so surface changes made there take turns.
    platform::dispatch::DispatchQueue lifecycle = Lifecycle::makeQueue(platform::dispatch::SystemClock::shared());
    Lifecycle::Teardowns teardowns{lifecycle, registry};
    ColorDiag colorDiag{documents};
    StillBisect stillBisect{documents};
    SnapshotCreation snapshots{{.registry = registry, .discovery = discovery, .tasks = tasks}};
    std::shared_ptr<WallpaperXPCHandler> handler;
    bool ready = false;

    // Any step that fails returns early and leaves ready false and handler null, so callers have
    // to check ready before sending a request.
    Extension() {
        auto framework = wk::WallpaperKitFramework::load(ORVANE_WALLPAPERKIT_LIBRARY);
        if (!framework) return;
        // The lambda keeps its own copy of the framework handle, because the local one ends with
        // this constructor while lookups go on for as long as requests are made.
        installHostClassLookup([fw = *framework](std::string_view name) { return fw.lookUpClass(name); });
        const fs::path folder = library.videosDir() / kVideo;
        fs::create_directories(folder);
        fs::create_directories(cacheFolder);
        if (!test::ClipGenerator::writeClip(folder / "video.mp4", {.size = {1920, 1080}, .frameCount = 60})) return;
        // The record agrees with the clip written above: 60 frames at 30 fps last 2.0 seconds.
        const nlohmann::json record = {{"id", kVideo}, {"name", "Bench"}, {"filename", "video.mp4"}, {"duration", 2.0},
                                       {"fps", 30.0},  {"resolution", {1920, 1080}}, {"dateAdded", 100.0}};
        if (!writeFileAtomically(folder / "metadata.json", record.dump())) return;
        // The scan comes after both the clip and its metadata are on disk, so that it can pick up
        // the finished entry.
        library.scan();
        // The still a previous acquire of this display size left behind.
        platform::media::ImageGenerator generator(platform::media::Asset::open(folder / "video.mp4"));
        auto first = generator.imageAt(platform::media::MediaTime::zero());
        if (!first) return;
        auto still = platform::graphics::BmpCodec::encode(first->image);
        if (!still) return;
        // The width and height in the name are those of the destination that acquire() asks for,
        // and the hash is made from the same id. A change to one size needs the same change in the
        // other, or the acquires would be measured without a cached still.
        const fs::path name = BMPCache::videoHash(kVideo) + "-1920-1080-0-0000000000000000.bmp";
        if (!writeFileAtomically(cacheFolder / name, std::span<const std::uint8_t>(*still))) return;
        handler = std::make_shared<WallpaperXPCHandler>(
            SurfaceServices{
                .registry = registry,
                .discovery = discovery,
                .stillCache = stillCache,
                .prefs = prefs,
                .power = power,
                .lifecycleQueue = lifecycle,
                .teardowns = teardowns,
                .tasks = tasks,
                .colorDiag = colorDiag,
                .stillBisect = stillBisect,
                .rendererClock = nullptr,
            },
            snapshots);
        // Set last, once the library, the still and the handler are all in place.
        ready = true;
    }
    ~Extension() {
        registry.forEachRenderer([](const std::shared_ptr<VideoRenderer>& renderer) { renderer->stop(); });
    }

    // How long the handler takes from a request's arrival to its reply; the reply itself.
    struct Timed {
        Clock::duration took{};
        std::vector<wk::ReflectedValue> reply;
    };
    // Sends one request straight to the handler and blocks until its reply arrives, on whichever
    // thread that happens. The callback refers to locals of this call, which stay alive because
    // the wait ends only once the answer is stored. There is no time limit, so the handler has to
    // answer every request.
    Timed timedRequest(std::string selector, std::vector<wk::ReflectedValue> arguments) {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<Timed> answer;
        const auto start = Clock::now();
        auto sender = wk::ReplySender::local([&](std::vector<wk::ReflectedValue> reply) {
            // Read before the lock is taken, so that neither waiting for the mutex nor waking the
            // requesting thread counts as latency.
            const auto took = Clock::now() - start;
            std::lock_guard guard(mutex);
            answer = Timed{took, std::move(reply)};
            // Notifying with the mutex still held keeps the waiting thread from returning, and
            // destroying the condition variable, in the middle of this call.
            arrived.notify_all();
        });
        handler->handle(wk::IncomingRequest{std::move(selector), std::move(arguments), std::move(sender)});
        std::unique_lock lock(mutex);
        // The predicate also covers a reply given before the wait begins, as when the handler
        // answers inside handle(), and spurious wakeups.
        arrived.wait(lock, [&] { return answer.has_value(); });
        return std::move(*answer);
    }

    // Calls differ only in surface and display: the size and the cache folder are fixed to those
    // of the still that the constructor wrote.
    Timed acquire(const Uuid& surface, std::uint32_t display) {
        const auto request = wk::host::creationRequest(
            wk::host::extensionChoice(platform::paths::kExtensionBundleIdentifier, kVideo),
            wk::host::Destination{{1920, 1080}, 1.0, display}, false, wk::Url::fileUrl(cacheFolder.string()));
        return timedRequest("acquireWithId:request:reply:", {wk::host::wallpaperID(surface), request});
    }

    // Made on first use and never deleted, so the benchmarks share one extension and its queues
    // and renderers are not taken apart by static destruction at exit.
    static Extension& shared() {
        static auto* const instance = new Extension();
        return *instance;
    }
};

// Takes its own copy of the times to sort. It needs at least two, since with one the 99th
// percentile index, 99 / 100 - 1, would wrap around. For 100 times the median is index 50, the
// 99th percentile index 98 and the maximum index 99.
void report(benchmark::State& state, std::vector<Clock::duration> times) {
    std::sort(times.begin(), times.end());
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    state.counters["requests"] = static_cast<double>(times.size());
    state.counters["median_ms"] = ms(times[times.size() / 2]);
    state.counters["p99_ms"] = ms(times[(times.size() * 99) / 100 - 1]);
    state.counters["max_ms"] = ms(times.back());
}

void coldStartAcquireWithCachedStill(benchmark::State& state) {
    // The first call builds the library and encodes the clip, which stays out of the measurement
    // because the timed loop has not started.
    Extension& extension = Extension::shared();
    if (!extension.ready) return state.SkipWithError("the bench's extension could not be set up");
    for (auto _ : state) {
        std::vector<Clock::duration> times;
        for (int i = 0; i < kRequests; ++i) {
            const Uuid surface = Uuid::random();
            // Displays 100 to 199, one per request, apart from display 1 that the snapshot
            // benchmark uses.
            const auto display = static_cast<std::uint32_t>(100 + i);
            const auto timed = extension.acquire(surface, display);
            // The emptiness test has to come first, as front() on an empty reply is undefined.
            if (timed.reply.empty() || !wk::host::remoteContextId(timed.reply.front()))
                return state.SkipWithError("an acquire failed");
            times.push_back(timed.took);
            // Runs on the lifecycle queue and waits for it, so the surface is gone before the next
            // acquire starts and renderers do not pile up over the 100 requests. The latency is
            // already stored, so the teardown is not part of it. The key must hold the same
            // display and surface as the acquire.
            extension.lifecycle.sync([&] { extension.registry.tearDownContext(DisplayKey{display, surface}); });
        }
        report(state, std::move(times));
    }
}
// One iteration already makes all the requests, so the time printed for it covers the whole batch
// with its teardowns; the latency of a request is in the counters. Real time is used because work
// on other threads would not show in this thread's CPU time.
BENCHMARK(coldStartAcquireWithCachedStill)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void snapshotOfAPlayingSurface(benchmark::State& state) {
    Extension& extension = Extension::shared();
    if (!extension.ready) return state.SkipWithError("the bench's extension could not be set up");
    const Uuid surface = Uuid::random();
    // Acquired once, outside the loop, and its reply awaited, so that no snapshot time includes
    // starting the surface. The surface is not torn down afterwards.
    if (extension.acquire(surface, 1).reply.empty()) return state.SkipWithError("the acquire failed");
    for (auto _ : state) {
        std::vector<Clock::duration> times;
        for (int i = 0; i < kRequests; ++i) {
            // The snapshot names only the surface, so it has to be the same id that was acquired
            // above.
            const auto timed = extension.timedRequest("snapshotWithId:reply:", {wk::host::wallpaperID(surface)});
            if (timed.reply.empty() || !wk::host::snapshotSurface(timed.reply.front()))
                return state.SkipWithError("a snapshot came back empty");
            times.push_back(timed.took);
        }
        report(state, std::move(times));
    }
}
BENCHMARK(snapshotOfAPlayingSurface)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvane::ext

BENCHMARK_MAIN();
