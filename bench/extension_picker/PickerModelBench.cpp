// The stages of one picker request over a 1,000-video library whose thumbnails are made, in
// the extension's own process: the scan, the model, its archive, the archive read back as the
// host's class, and the reply's wire frame. bench/extension_service measures the whole request
// from a client process.
//
//   build/bench/extension_picker/orvane_extension_picker_bench
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/PickerModelShims.h"
#include "AurivexExtension/RuntimeHelpers.h"
#include "AurivexExtension/SettingsProvider.h"
#include "AurivexExtension/VideoLibrary.h"
#include "common/HeapTuning.h"
#include "common/KeyedArchiver.h"
#include "common/Uuid.h"
#include "platform/wallpaperkit/HostClassInfo.h"
#include "platform/wallpaperkit/WireMessage.h"
#include "platform/wallpaperkit/SettingsViewModels.h"
#include "common/BinaryPlist.h"
#include "tests/fixtures/TemporaryFolder.h"
#include "tests/fixtures/TextFiles.h"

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
        const std::string video(4096, 'v');
        const std::string thumbnail(12 * 1024, 'j');
        for (int i = 0; i < kVideos; ++i) {
            const std::string id = Uuid::random().upperText();
            const fs::path folder = library.videosDir() / id;
            test::writeText(folder / "video.mp4", video);
            test::writeText(folder / "metadata.json",
                            R"({"id":")" + id + R"(","name":"Clip )" + std::to_string(i) +
                                R"(","filename":"video.mp4","duration":12.5,"fps":29.97,)"
                                R"("resolution":[1920,1080],"dateAdded":)" + std::to_string(787104000 + i) + "}");
            test::writeText(folder / "thumbnail.jpg", thumbnail);
        }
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
            [this](const VideoEntry& entry) { return library.generateThumbnail(entry); });
    }
};

Library& shared() {
    static Library* const instance = [] {
        // As the extension's main() sets its heap.
        tuneHeapForLargeTrees();
        return new Library();
    }();
    return *instance;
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
        wk::OutgoingDescriptors descriptors;
        wk::WireMessage message;
        message.requestId = 1;
        message.selector = "provideSettingsViewModelsWithContentTypes:reply:";
        message.arguments = wk::encodeArguments(
            std::vector<wk::ReflectedValue>{object->takeReflected(), wk::ReflectedValue::null()}, descriptors);
        auto frame = wk::encodeFrame(std::move(message));
        bytes = frame->size();
    }
    state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReplyFrame)->Unit(benchmark::kMillisecond);

void BM_TmpFrameOnly(benchmark::State& state) {
    const auto object = SettingsProvider::remapToRealXPC(shared().model());
    wk::OutgoingDescriptors descriptors;
    wk::WireMessage message;
    message.requestId = 1;
    message.selector = "provideSettingsViewModelsWithContentTypes:reply:";
    message.arguments = wk::encodeArguments(
            std::vector<wk::ReflectedValue>{object->reflect(), wk::ReflectedValue::null()}, descriptors);
    for (auto _ : state) {
        auto frame = wk::encodeFrame(message);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_TmpFrameOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane::ext
namespace orvane::ext {
namespace {
void BM_TmpTree(benchmark::State& state) {
    const SettingsViewModels models = shared().model();
    for (auto _ : state) benchmark::DoNotOptimize(propertyListTree(models));
}
BENCHMARK(BM_TmpTree)->Unit(benchmark::kMillisecond);
void BM_TmpTreeCopy(benchmark::State& state) {
    const plist::Value tree(propertyListTree(shared().model()));
    for (auto _ : state) { plist::Value copy = tree; benchmark::DoNotOptimize(copy); }
}
BENCHMARK(BM_TmpTreeCopy)->Unit(benchmark::kMillisecond);
void BM_TmpTreeWrite(benchmark::State& state) {
    const plist::Value tree(propertyListTree(shared().model()));
    for (auto _ : state) benchmark::DoNotOptimize(plist::writeBinary(tree));
}
BENCHMARK(BM_TmpTreeWrite)->Unit(benchmark::kMillisecond);
void BM_TmpTreeRead(benchmark::State& state) {
    const auto bytes = plist::writeBinary(plist::Value(propertyListTree(shared().model()))).value();
    for (auto _ : state) benchmark::DoNotOptimize(plist::readBinary(bytes));
    state.counters["bytes"] = bytes.size();
}
BENCHMARK(BM_TmpTreeRead)->Unit(benchmark::kMillisecond);
void BM_TmpArchiveRead(benchmark::State& state) {
    const auto bytes = keyed::KeyedArchiver::archivedData(ShimViewModelsXPC(shared().model()), false).value();
    for (auto _ : state) benchmark::DoNotOptimize(plist::readBinary(bytes));
}
BENCHMARK(BM_TmpArchiveRead)->Unit(benchmark::kMillisecond);
void BM_TmpTypedDecode(benchmark::State& state) {
    const plist::Dictionary tree(propertyListTree(shared().model()));
    for (auto _ : state) benchmark::DoNotOptimize(wk::settings::decodeSettingsViewModels(tree));
}
BENCHMARK(BM_TmpTypedDecode)->Unit(benchmark::kMillisecond);
}
}
namespace orvane::ext {
namespace {
void BM_TmpSteps(benchmark::State& state) {
    const SettingsViewModels models = shared().model();
    using C = std::chrono::steady_clock;
    double take = 0, encode = 0, frame = 0, destroy = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto object = SettingsProvider::remapToRealXPC(models);
        state.ResumeTiming();
        auto t0 = C::now();
        auto value = object->takeReflected();
        auto t1 = C::now();
        wk::OutgoingDescriptors descriptors;
        wk::WireMessage message;
        std::vector<wk::ReflectedValue> args;
        args.push_back(std::move(value));
        args.push_back(wk::ReflectedValue::null());
        message.arguments = wk::encodeArguments(std::move(args), descriptors);
        auto t2 = C::now();
        auto bytes = wk::encodeFrame(std::move(message));
        auto t3 = C::now();
        object.reset();
        bytes = wk::encodeFrame(wk::WireMessage{});
        auto t4 = C::now();
        take += std::chrono::duration<double, std::milli>(t1 - t0).count();
        encode += std::chrono::duration<double, std::milli>(t2 - t1).count();
        frame += std::chrono::duration<double, std::milli>(t3 - t2).count();
        destroy += std::chrono::duration<double, std::milli>(t4 - t3).count();
        ++n;
    }
    state.counters["take"] = take / n;
    state.counters["encode"] = encode / n;
    state.counters["frame"] = frame / n;
    state.counters["destroy"] = destroy / n;
}
BENCHMARK(BM_TmpSteps)->Unit(benchmark::kMillisecond);
}
}
