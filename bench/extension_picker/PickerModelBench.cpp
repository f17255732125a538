// The stages of one picker request over a 1,000-video library whose thumbnails are made, in
// the extension's own process: the scan, the model, its archive, the archive read back as the
// host's class, and the reply's wire frame. bench/extension_service measures the whole request
// from a client process.
//
//   build/bench/extension_picker/orvane_extension_picker_bench
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/PickerModelShims.h"
#include "AurivexExtension/RuntimeHelpers.h"
#include "AurivexExtension/SettingsProvider.h"
#include "AurivexExtension/VideoLibrary.h"
#include "common/HeapTuning.h"
#include "common/KeyedArchiver.h"
#include "platform/wallpaperkit/HostClassInfo.h"
#include "platform/wallpaperkit/WallpaperProtocols.h"
#include "platform/wallpaperkit/WireMessage.h"
#include "tests/fixtures/PickerLibrary.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::ext {
namespace {

namespace fs = std::filesystem;
namespace wk = platform::wallpaperkit;

constexpr int kVideos = 1000;

struct Library {
    test::TemporaryFolder home;
    ExtensionLog log{home / "Documents"};
    VideoLibrary library{home / "Documents", log};

    Library() {
        test::writePickerLibrary(library.videosDir(), kVideos);
        library.scan();
        static constexpr OrvaneClassInfo kModelClass = {"WallpaperSettingsViewModelsXPC", 16, nullptr, 0};
        installHostClassLookup([](std::string_view name) -> std::optional<HostClass> {
            if (name == kModelClass.name) return HostClass(&kModelClass);
            return std::nullopt;
        });
    }

    SettingsViewModels model() const {
        return SettingsProvider::buildSettingsViewModels(
            library.videos(), "com.quorlane.orvane.wallpaperhost.extension", library.videosDir(),
            library.thumbnailSource());
    }
};

Library& shared() {
    static Library* const instance = [] {
        // As the extension's main() sets its heap.
        tuneHeapForLargeTrees();
        keepFreeHeapForReuse();
        return new Library();
    }();
    return *instance;
}

// The reply to the picker request carrying `object`, as the connection sends it.
wk::WireMessage replyMessage(wk::DecodedHostObject& object) {
    std::vector<wk::ReflectedValue> arguments;
    arguments.push_back(object.takeReflected());
    arguments.push_back(wk::ReflectedValue::null());
    wk::OutgoingDescriptors descriptors;
    wk::WireMessage message;
    message.kind = wk::MessageKind::Reply;
    message.requestId = 1;
    message.arguments = wk::encodeArguments(std::move(arguments), descriptors);
    return message;
}

void BM_Scan(benchmark::State& state) {
    auto& l = shared();
    for (auto _ : state) l.library.scan();
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);

void BM_BuildModelWithCachedThumbnails(benchmark::State& state) {
    auto& l = shared();
    for (auto _ : state) benchmark::DoNotOptimize(l.model());
}
BENCHMARK(BM_BuildModelWithCachedThumbnails)->Unit(benchmark::kMillisecond);

void BM_Archive(benchmark::State& state) {
    const ShimViewModelsXPC shim(shared().model());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto archive = keyed::KeyedArchiver::archivedData(shim, false);
        bytes = archive->size();
    }
    state.counters["archive_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Archive)->Unit(benchmark::kMillisecond);

void BM_RemapToHostClass(benchmark::State& state) {
    const SettingsViewModels models = shared().model();
    for (auto _ : state) benchmark::DoNotOptimize(SettingsProvider::remapToRealXPC(models));
}
BENCHMARK(BM_RemapToHostClass)->Unit(benchmark::kMillisecond);

void BM_ReplyFrame(benchmark::State& state) {
    const SettingsViewModels models = shared().model();
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto object = SettingsProvider::remapToRealXPC(models);
        state.ResumeTiming();
        auto frame = wk::encodeFrame(replyMessage(*object));
        bytes = frame->size();
    }
    state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReplyFrame)->Unit(benchmark::kMillisecond);

// The whole of the extension's side of one request: scan, model, archive read back as the
// host's class, reply frame.
void BM_WholeRequestInProcess(benchmark::State& state) {
    auto& l = shared();
    for (auto _ : state) {
        l.library.scan();
        auto object = SettingsProvider::remapToRealXPC(l.model());
        benchmark::DoNotOptimize(wk::encodeFrame(replyMessage(*object)));
    }
}
BENCHMARK(BM_WholeRequestInProcess)->Unit(benchmark::kMillisecond);

// The host's side: the reply frame parsed and its arguments decoded.
void BM_HostReadsTheReply(benchmark::State& state) {
    auto object = SettingsProvider::remapToRealXPC(shared().model());
    const auto frame = wk::encodeFrame(replyMessage(*object)).value();
    const auto interface = wk::makeWallpaperExtensionInterface();
    for (auto _ : state) {
        auto parsed = wk::parseMessage(std::span(frame).subspan(wk::kFrameHeaderSize)).value();
        benchmark::DoNotOptimize(
            wk::takeArguments(parsed, "provideSettingsViewModelsWithContentTypes:reply:", true, interface, {}));
    }
}
BENCHMARK(BM_HostReadsTheReply)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane::ext
