// The host tool's store edit on a large, realistic store, as one run of "apply" or "restore"
// does it: parse the store (and journal), compute, serialise what would be written.
// Arg: number of spaces in the sample store of 8 displays (200: 2.6 MB, 400: 5.7 MB).

#include <benchmark/benchmark.h>

#include <stdexcept>

#include "bench/common/WallpaperStoreSample.h"
#include "common/BinaryPlist.h"
#include "common/XmlPlist.h"
#include "host/store/WallpaperStoreJournal.h"

namespace orvane::host {
namespace {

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

plist::Dictionary parseStore(const std::vector<std::uint8_t>& bytes) {
    auto value = unwrap(plist::readAny(bytes));
    if (!value.dictionary()) throw std::runtime_error("store root is not a dictionary");
    return std::move(*value.dictionary());
}

struct Sample {
    std::vector<std::uint8_t> storeBytes;
    std::vector<std::string> displays;
    bool all = false;
};

Sample makeSample(const benchmark::State& state, Scope scope) {
    bench::WallpaperStoreShape shape;
    shape.spaces = static_cast<int>(state.range(0));
    Sample sample{bench::makeWallpaperStoreBytes(shape), {}, scope == Scope::AllDisplays};
    const auto store = parseStore(sample.storeBytes);
    for (const auto& entry : *store.find("Displays")->dictionary()) {
        sample.displays.push_back(entry.first);
        if (scope == Scope::OneDisplay) break;
    }
    return sample;
}

WallpaperStoreJournal::Applied applyOnce(const Sample& sample) {
    return unwrap(WallpaperStoreJournal::apply(parseStore(sample.storeBytes), kVideo, kVideoURL, sample.displays, sample.all));
}

std::vector<std::uint8_t> journalBytes(plist::Array records) {
    plist::Dictionary journal;
    journal.append("records", std::move(records));
    return unwrap(plist::writeBinary(plist::Value(std::move(journal))));
}

void reportSize(benchmark::State& state, const Sample& sample, std::size_t records) {
    state.counters["storeMB"] = static_cast<double>(sample.storeBytes.size()) / 1e6;
    state.counters["records"] = static_cast<double>(records);
}

void JournalApply(benchmark::State& state, Scope scope) {
    const Sample sample = makeSample(state, scope);
    std::size_t records = 0;
    for (auto _ : state) {
        auto applied = applyOnce(sample);
        auto store = unwrap(plist::writeBinary(plist::Value(std::move(applied.store))));
        records = applied.records.size();
        auto journal = journalBytes(std::move(applied.records));
        benchmark::DoNotOptimize(store.data());
        benchmark::DoNotOptimize(journal.data());
    }
    reportSize(state, sample, records);
}

void JournalRestore(benchmark::State& state, Scope scope) {
    const Sample sample = makeSample(state, scope);
    const auto applied = applyOnce(sample);
    const auto editedBytes = unwrap(plist::writeBinary(plist::Value(applied.store)));
    const auto journal = journalBytes(applied.records);
    for (auto _ : state) {
        auto store = parseStore(editedBytes);
        auto records = unwrap(plist::readAny(journal));
        auto restored = WallpaperStoreJournal::restore(std::move(store), *records.dictionary()->find("records")->array());
        auto bytes = unwrap(plist::writeBinary(plist::Value(std::move(restored))));
        auto cleared = journalBytes({});
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(cleared.data());
    }
    reportSize(state, sample, applied.records.size());
}

// What the user waits for in computation: the apply of one run and the restore of another.
void JournalCycle(benchmark::State& state, Scope scope) {
    const Sample sample = makeSample(state, scope);
    std::size_t records = 0;
    for (auto _ : state) {
        auto applied = applyOnce(sample);
        records = applied.records.size();
        auto storeBytes = unwrap(plist::writeBinary(plist::Value(std::move(applied.store))));
        auto journal = journalBytes(std::move(applied.records));
        auto store = parseStore(storeBytes);
        auto read = unwrap(plist::readAny(journal));
        auto restored = WallpaperStoreJournal::restore(std::move(store), *read.dictionary()->find("records")->array());
        auto restoredBytes = unwrap(plist::writeBinary(plist::Value(std::move(restored))));
        benchmark::DoNotOptimize(restoredBytes.data());
    }
    reportSize(state, sample, records);
}

// The store logic alone, without the codec: apply to an already parsed store and undo it.
// The copy of the parsed store that apply consumes is made outside the timing.
void JournalComputeOnly(benchmark::State& state, Scope scope) {
    const Sample sample = makeSample(state, scope);
    const auto parsed = parseStore(sample.storeBytes);
    std::size_t records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        plist::Dictionary copy = parsed;
        state.ResumeTiming();
        auto applied = unwrap(WallpaperStoreJournal::apply(std::move(copy), kVideo, kVideoURL, sample.displays, sample.all));
        records = applied.records.size();
        auto restored = WallpaperStoreJournal::restore(std::move(applied.store), applied.records);
        benchmark::DoNotOptimize(restored.size());
        state.PauseTiming();
        {
            auto discard = std::move(restored);
            auto discardRecords = std::move(applied.records);
        }
        state.ResumeTiming();
    }
    reportSize(state, sample, records);
}

void storeSizes(benchmark::internal::Benchmark* b) { b->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond); }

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

BENCHMARK_MAIN();
