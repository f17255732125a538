// The host tool's store edit on a large, realistic store, computed as one run of "apply" and
// one of "restore" compute it, through the same functions: decode the store and the journal,
// undo and edit, encode what is written. The file access and the agent are left out.
// Arg: number of spaces in the sample store of 8 displays (100: 1.3 MB, 200: 2.6 MB, 350: 5.0 MB).

#include <benchmark/benchmark.h>

#include <stdexcept>

#include "bench/common/WallpaperStoreSample.h"
#include "common/HeapTuning.h"
#include "host/store/StoreJournalCodec.h"
#include "host/store/WallpaperStoreJournal.h"

namespace orvane::host {
namespace {

using StoreJournalCodec::Bytes;

constexpr const char* kVideo = "5B1A0C7E-3D4F-4A2B-9C8D-7E6F5A4B3C2D";
constexpr const char* kVideoURL =
    "file:///Users/alexandra.lindqvist/Library/Containers/com.quorlane.orvane.wallpaperhost.extension/Data/Documents/"
    "videos/5B1A0C7E-3D4F-4A2B-9C8D-7E6F5A4B3C2D/video.mp4";

enum class Scope { OneDisplay, AllDisplays };

template <typename T>
T unwrap(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(result).value();
}

struct Sample {
    Bytes store;
    // The journal as a restore leaves it, which the next apply reads.
    Bytes clearedJournal;
    std::vector<std::string> displays;
    bool all = false;
};

Sample makeSample(const benchmark::State& state, Scope scope) {
    bench::WallpaperStoreShape shape;
    shape.spaces = static_cast<int>(state.range(0));
    plist::Array none;
    Sample sample{bench::makeWallpaperStoreBytes(shape), unwrap(StoreJournalCodec::encodeJournal(none)), {},
                  scope == Scope::AllDisplays};
    const auto store = unwrap(StoreJournalCodec::decodeStore(sample.store));
    for (const auto& entry : *store.find("Displays")->dictionary()) {
        sample.displays.push_back(entry.first);
        if (scope == Scope::OneDisplay) break;
    }
    return sample;
}

struct Written {
    Bytes store;
    Bytes journal;
    std::size_t records = 0;
};

// What "apply" computes before it writes: both files decoded, the store without the previous
// edit, the new edit, and the store and the journal of both edits' records encoded.
Written applyRun(const Sample& sample) {
    auto decoded = StoreJournalCodec::decode(sample.store, std::span<const std::uint8_t>(sample.clearedJournal));
    auto previous = unwrap(std::move(decoded.records));
    auto base = WallpaperStoreJournal::restore(unwrap(std::move(decoded.store)), previous);
    auto edit = unwrap(WallpaperStoreJournal::apply(std::move(base), kVideo, kVideoURL, sample.displays, sample.all));
    auto encoded = StoreJournalCodec::encode(edit.store, previous, edit.records);
    return {unwrap(std::move(encoded.store)), unwrap(std::move(encoded.journal)), edit.records.size()};
}

// What "restore" computes: both files decoded, the records undone, the restored store and the
// cleared journal encoded.
Written restoreRun(const Written& applied) {
    auto decoded = StoreJournalCodec::decode(applied.store, std::span<const std::uint8_t>(applied.journal));
    auto store = unwrap(std::move(decoded.store));
    if (!WallpaperStoreJournal::restoreInPlace(store, unwrap(std::move(decoded.records))))
        throw std::runtime_error("the restore changed nothing");
    plist::Array none;
    return {unwrap(StoreJournalCodec::encodeStore(store)), unwrap(StoreJournalCodec::encodeJournal(none)), 0};
}

void reportSizes(benchmark::State& state, const Sample& sample, const Written& applied) {
    state.counters["storeMB"] = static_cast<double>(sample.store.size()) / 1e6;
    state.counters["journalMB"] = static_cast<double>(applied.journal.size()) / 1e6;
    state.counters["records"] = static_cast<double>(applied.records);
}

void JournalApply(benchmark::State& state, Scope scope) {
    const Sample sample = makeSample(state, scope);
    for (auto _ : state) {
        auto written = applyRun(sample);
        benchmark::DoNotOptimize(written.store.data());
        benchmark::DoNotOptimize(written.journal.data());
    }
    reportSizes(state, sample, applyRun(sample));
}

void JournalRestore(benchmark::State& state, Scope scope) {
    const Sample sample = makeSample(state, scope);
    const auto applied = applyRun(sample);
    for (auto _ : state) {
        auto written = restoreRun(applied);
        benchmark::DoNotOptimize(written.store.data());
        benchmark::DoNotOptimize(written.journal.data());
    }
    reportSizes(state, sample, applied);
}

// What the user waits for in computation: the apply of one run and the restore of another.
void JournalCycle(benchmark::State& state, Scope scope) {
    const Sample sample = makeSample(state, scope);
    for (auto _ : state) {
        auto restored = restoreRun(applyRun(sample));
        benchmark::DoNotOptimize(restored.store.data());
    }
    reportSizes(state, sample, applyRun(sample));
}

// The store logic alone, without the codec: apply to an already parsed store and undo it.
// The copy of the parsed store that apply consumes, and freeing the results, are left out.
void JournalComputeOnly(benchmark::State& state, Scope scope) {
    const Sample sample = makeSample(state, scope);
    const auto parsed = unwrap(StoreJournalCodec::decodeStore(sample.store));
    for (auto _ : state) {
        state.PauseTiming();
        plist::Dictionary copy = parsed;
        state.ResumeTiming();
        auto applied = unwrap(WallpaperStoreJournal::apply(std::move(copy), kVideo, kVideoURL, sample.displays, sample.all));
        const bool changed = WallpaperStoreJournal::restoreInPlace(applied.store, std::move(applied.records));
        benchmark::DoNotOptimize(changed);
        state.PauseTiming();
        {
            auto discard = std::move(applied);
        }
        state.ResumeTiming();
    }
    reportSizes(state, sample, applyRun(sample));
}

void storeSizes(benchmark::internal::Benchmark* b) { b->Arg(100)->Arg(200)->Arg(350)->Unit(benchmark::kMillisecond); }

BENCHMARK_CAPTURE(JournalApply, oneDisplay, Scope::OneDisplay)->Apply(storeSizes);
BENCHMARK_CAPTURE(JournalApply, allDisplays, Scope::AllDisplays)->Apply(storeSizes);
BENCHMARK_CAPTURE(JournalRestore, oneDisplay, Scope::OneDisplay)->Apply(storeSizes);
BENCHMARK_CAPTURE(JournalRestore, allDisplays, Scope::AllDisplays)->Apply(storeSizes);
BENCHMARK_CAPTURE(JournalCycle, oneDisplay, Scope::OneDisplay)->Apply(storeSizes);
BENCHMARK_CAPTURE(JournalCycle, allDisplays, Scope::AllDisplays)->Apply(storeSizes);
BENCHMARK_CAPTURE(JournalComputeOnly, oneDisplay, Scope::OneDisplay)->Apply(storeSizes);
BENCHMARK_CAPTURE(JournalComputeOnly, allDisplays, Scope::AllDisplays)->Apply(storeSizes);

}  // namespace
}  // namespace orvane::host

// With the heap settings of the host tool, which this computation runs in.
int main(int argc, char** argv) {
    orvane::tuneHeapForLargeTrees();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
