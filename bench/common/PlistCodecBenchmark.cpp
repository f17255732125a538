// Parses and serialises the wallpaper-store sample with our binary codec, with libplist
// and with Python's plistlib, in one run, and prints MB/s and the ratios between them.
// Rates are of the sample file's size for every codec, so they compare the same work.
//
//   build/bench/common/orvane_common_bench [--benchmark_repetitions=5] [--default-heap]

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <unistd.h>

#include "bench/common/WallpaperStoreSample.h"
#include "common/BinaryPlist.h"
#include "common/HeapTuning.h"

namespace {

using namespace orvane;

const std::vector<std::uint8_t>& sampleBytes() {
    static const std::vector<std::uint8_t> bytes = bench::makeWallpaperStoreBytes();
    return bytes;
}

// The tree to serialise, read once before the parse benchmarks churn the heap, as a tool
// that reads the store, edits it and writes it back has it.
const plist::Value& sampleTree() {
    static const plist::Value tree = *plist::readBinary(sampleBytes());
    return tree;
}

std::uint64_t objectCount(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t count = 0;
    for (int i = 0; i < 8; ++i) count = (count << 8) | bytes[bytes.size() - 24 + i];
    return count;
}

void setRate(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sampleBytes().size()));
    state.counters["objects"] = static_cast<double>(objectCount(sampleBytes()));
}

// "Parse" builds the tree from the bytes; freeing the tree is timed separately (with
// state.range(0) == 1) because a caller keeps the tree for as long as it works on it.
void ParseOurs(benchmark::State& state) {
    const auto& bytes = sampleBytes();
    const bool timeFree = state.range(0) == 1;
    for (auto _ : state) {
        auto value = plist::readBinary(bytes);
        if (!value) state.SkipWithError(value.error().message.c_str());
        benchmark::DoNotOptimize(value);
        if (!timeFree) state.PauseTiming();
        { auto discarded = std::move(value); }
        if (!timeFree) state.ResumeTiming();
    }
    setRate(state);
}

void ParseLibplist(benchmark::State& state) {
    const auto& bytes = sampleBytes();
    const bool timeFree = state.range(0) == 1;
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
        if (!root) state.SkipWithError("libplist could not parse the sample");
        benchmark::DoNotOptimize(root);
        if (!timeFree) state.PauseTiming();
        plist_free(root);
        if (!timeFree) state.ResumeTiming();
    }
    setRate(state);
}

void SerialiseOurs(benchmark::State& state) {
    const plist::Value& tree = sampleTree();
    for (auto _ : state) {
        auto bytes = plist::writeBinary(tree);
        if (!bytes) state.SkipWithError(bytes.error().message.c_str());
        benchmark::DoNotOptimize(bytes);
    }
    setRate(state);
}

void SerialiseLibplist(benchmark::State& state) {
    const auto& bytes = sampleBytes();
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
    for (auto _ : state) {
        char* out = nullptr;
        std::uint32_t length = 0;
        plist_to_bin(root, &out, &length);
        benchmark::DoNotOptimize(out);
        plist_to_bin_free(out);
    }
    plist_free(root);
    setRate(state);
}

// plistlib runs once in a child python3 with its own timing loop; its rates become counters.
void Plistlib(benchmark::State& state) {
    const std::string path = "/tmp/orvane-store-sample-" + std::to_string(::getpid()) + ".plist";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(sampleBytes().data()), static_cast<long>(sampleBytes().size()));
    std::string output;
    for (auto _ : state) {
        const std::string command = "python3 '" ORVANE_SOURCE_DIR "/bench/common/plistlib_timing.py' '" + path + "' 5";
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        if (!pipe || ::pclose(pipe) != 0) state.SkipWithError("python3 plistlib timing failed");
    }
    std::remove(path.c_str());
    if (output.empty()) return;
    const auto result = nlohmann::json::parse(output);
    state.counters["parse_MBps"] = result["parse_MBps"].get<double>();
    state.counters["parse+free_MBps"] = result["parse_free_MBps"].get<double>();
    state.counters["serialise_MBps"] = result["write_MBps"].get<double>();
}

BENCHMARK(ParseOurs)->ArgName("withFree")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(ParseLibplist)->ArgName("withFree")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(SerialiseOurs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(SerialiseLibplist)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(Plistlib)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

// Remembers each benchmark's rate so that the summary can set them side by side: the
// median when the run has repetitions (--benchmark_repetitions=N), else the single result.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median") continue;
            if (!aggregate && run.repetitions > 1) continue;
            std::string key = run.run_name.function_name;
            if (run.run_name.args == "withFree:1") key += "+free";
            auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end()) rates[key] = rate->second.value / 1e6;
            for (const char* counter : {"parse_MBps", "parse+free_MBps", "serialise_MBps"}) {
                auto c = run.counters.find(counter);
                if (c != run.counters.end()) rates[std::string("Plistlib.") + counter] = c->second.value;
            }
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

// The codec runs with the heap settings of the programs that handle large trees (the host
// tool, the agent); --default-heap measures it with glibc's defaults instead.
bool takeDefaultHeapFlag(int& argc, char** argv) {
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--default-heap") {
            found = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return found;
}

int main(int argc, char** argv) {
    const bool defaultHeap = takeDefaultHeapFlag(argc, argv);
    if (!defaultHeap) tuneHeapForLargeTrees();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("heap: %s\n", defaultHeap ? "glibc defaults" : "tuned for large trees, as the host tool runs");
    std::printf("sample: %.2f MB, %llu objects\n", static_cast<double>(sampleBytes().size()) / 1e6,
                static_cast<unsigned long long>(objectCount(sampleBytes())));
    sampleTree();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& r = reporter.rates;
    auto rate = [&](const char* name) { return r.count(name) ? r[name] : 0.0; };
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    const double parse = rate("ParseOurs"), write = rate("SerialiseOurs");
    std::printf("\n%-10s %12s %12s %12s %10s %10s\n", "MB/s", "ours", "libplist", "plistlib", "x libplist", "x plistlib");
    std::printf("%-10s %12.1f %12.1f %12.1f %10.2f %10.2f\n", "parse", parse, rate("ParseLibplist"),
                rate("Plistlib.parse_MBps"), ratio(parse, rate("ParseLibplist")), ratio(parse, rate("Plistlib.parse_MBps")));
    const double parseFree = rate("ParseOurs+free");
    std::printf("%-10s %12.1f %12.1f %12.1f %10.2f %10.2f\n", "parse+free", parseFree, rate("ParseLibplist+free"),
                rate("Plistlib.parse+free_MBps"), ratio(parseFree, rate("ParseLibplist+free")),
                ratio(parseFree, rate("Plistlib.parse+free_MBps")));
    std::printf("%-10s %12.1f %12.1f %12.1f %10.2f %10.2f\n", "serialise", write, rate("SerialiseLibplist"),
                rate("Plistlib.serialise_MBps"), ratio(write, rate("SerialiseLibplist")),
                ratio(write, rate("Plistlib.serialise_MBps")));
    benchmark::Shutdown();
    return 0;
}
