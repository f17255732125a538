// What a 1080p still costs in the cache: writing it (the BMP encoding alone, and encoding with
// the atomic write into the cache folder), the whole refresh after an acquire (first frame
// decoded, encoded, old still removed, file and version marker written), and loading it for a
// new surface.
//
//   build/bench/extension_snapshots/orvane_extension_snapshots_bench
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//
// The cache folder and the clip live in a temporary folder (TMPDIR, else /tmp); the log is not
// verbose, as on a user's machine.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>

#include "AurivexExtension/BMPCache.h"
#include "AurivexExtension/Logging.h"
#include "AurivexExtension/WallpaperState.h"
#include "common/AtomicFile.h"
#include "platform/dispatch/TaskPool.h"
#include "platform/graphics/BmpCodec.h"
#include "platform/notify/DarwinNotifications.h"
#include "platform/system/UserDefaults.h"
#include "tests/fixtures/ClipGenerator.h"
#include "tests/fixtures/FramePattern.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::ext {
namespace {

namespace fs = std::filesystem;
namespace BmpCodec = platform::graphics::BmpCodec;

constexpr platform::graphics::PixelSize k1080p{1920, 1080};

struct Setting {
    test::TemporaryFolder home;
    fs::path folder = home / "cache";
    fs::path clip = home / "clip-1080p.mp4";
    ExtensionLog log{home / "Documents"};
    platform::system::UserDefaults defaults{home / "defaults.plist"};
    platform::notify::DarwinNotifications notifier;
    WallpaperState registry{defaults, notifier};
    BMPCache cache{registry, platform::dispatch::TaskPool::shared(), log};

    Setting() {
        fs::create_directories(folder);
        registry.setCacheDirectoryURL(folder);
        if (!test::ClipGenerator::writeClip(clip, {.size = k1080p, .frameCount = 30})) std::abort();
    }
    static Setting& shared() {
        static Setting setting;
        return setting;
    }
};

void encode1080pStill(benchmark::State& state) {
    const auto frame = test::FramePattern::make(k1080p, 1);
    for (auto _ : state) {
        auto bytes = BmpCodec::encode(frame);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(encode1080pStill)->Unit(benchmark::kMillisecond);

void write1080pStill(benchmark::State& state) {
    const auto frame = test::FramePattern::make(k1080p, 1);
    const fs::path file = Setting::shared().folder / "write.bmp";
    for (auto _ : state) {
        auto bytes = BmpCodec::encode(frame);
        if (!bytes || !writeFileAtomically(file, std::span<const std::uint8_t>(*bytes))) state.SkipWithError("write failed");
    }
}
BENCHMARK(write1080pStill)->Unit(benchmark::kMillisecond);

void refresh1080pStill(benchmark::State& state) {
    Setting& setting = Setting::shared();
    std::int64_t width = 1000;
    for (auto _ : state) {
        // A new display size every time, so no refresh is skipped.
        setting.cache.refreshSnapshot(setting.clip, "VIDEO", ++width, 1080);
    }
}
BENCHMARK(refresh1080pStill)->Unit(benchmark::kMillisecond);

void load1080pStill(benchmark::State& state) {
    Setting& setting = Setting::shared();
    setting.cache.refreshSnapshot(setting.clip, "VIDEO", 1920, 1080);
    for (auto _ : state) {
        auto image = setting.cache.loadCachedSnapshotImage("VIDEO");
        if (!image) state.SkipWithError("no still");
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(load1080pStill)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane::ext
