// Cost of moving work between queues: the hop every renderer, lifecycle and main-queue hand-off
// pays.

#include "platform/dispatch/Completion.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ManualClock.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

using orvane::platform::dispatch::Completion;
using orvane::platform::dispatch::DispatchQueue;
using orvane::platform::dispatch::ManualClock;

constexpr int roundTripsPerBatch = 1000;

// A → B → A, again and again, without the benchmark thread in the loop: per round trip, two
// async submissions and two strand hand-overs between pool threads.
void asyncRoundTripBetweenTwoQueues(benchmark::State& state) {
    const DispatchQueue a("bench.a");
    const DispatchQueue b("bench.b");
    for (auto _ : state) {
        Completion done;
        int left = roundTripsPerBatch;
        std::function<void()> onA;
        onA = [&] {
            if (--left == 0) {
                done.signal();
                return;
            }
            b.async([&] { a.async(onA); });
        };
        b.async([&] { a.async(onA); });
        done.wait();
    }
    state.counters["per_round_trip"] =
        benchmark::Counter(roundTripsPerBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(asyncRoundTripBetweenTwoQueues)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A caller blocked in sync: submission, a pool thread waking, and the caller waking again.
void syncRoundTripFromACaller(benchmark::State& state) {
    const DispatchQueue queue("bench.sync");
    int counter = 0;
    for (auto _ : state) queue.sync([&] { ++counter; });
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(syncRoundTripFromACaller)->UseRealTime();

// The queue's own bookkeeping without threads: a manual clock runs the hops inline.
void asyncRoundTripOnAManualClock(benchmark::State& state) {
    auto clock = std::make_shared<ManualClock>();
    const DispatchQueue a("bench.manual.a", clock);
    const DispatchQueue b("bench.manual.b", clock);
    int hops = 0;
    for (auto _ : state) {
        b.async([&] { a.async([&] { ++hops; }); });
        clock->runUntilIdle();
    }
    benchmark::DoNotOptimize(hops);
}
BENCHMARK(asyncRoundTripOnAManualClock);

}  // namespace

BENCHMARK_MAIN();
