// Latency of a notification from post to delivery in another process, over the session bus.
// Posts go one at a time (each waits for the peer's answer), so no post queues behind
// another. Both processes read the same steady clock, so the one-way time is measured
// directly; the round trip is reported beside it. Run under scripts/with-dbus.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/notify/DarwinNotifications.h"
#include "platform/system/ProcessRunner.h"

namespace {

using orvane::platform::notify::DarwinNotifications;
using orvane::platform::system::ProcessRunner;
using Clock = std::chrono::steady_clock;

// Also handed to the peer as its COUNT. The peer exits after that many pings, so both sides have
// to use the same number.
constexpr std::size_t kPosts = 1000;

// Picks the nearest rank from a sorted copy; adding 0.5 before the cast rounds the index. With
// 1000 values, 0.5 gives index 500 and 0.99 gives 989 (989.01 + 0.5, cut off). The values must not
// be empty, because size() - 1 would wrap around.
double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void BM_NotificationLatencyToAnotherProcess(benchmark::State& state) {
    if (::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        state.SkipWithError("needs a session bus: run under scripts/with-dbus");
        return;
    }
    // The process id keeps the names of two runs on the same bus apart.
    const std::string stem = "com.quorlane.orvane.bench." + std::to_string(::getpid());
    const std::string ping = stem + ".ping";
    const std::string pong = stem + ".pong";
    const std::string ready = stem + ".ready";

    for (auto _ : state) {
        DarwinNotifications notifier;
        // The callbacks below capture these variables by reference. Declared before the
        // observations, they are destroyed after them.
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t pongs = 0;
        bool peerReady = false;
        // Observed before the peer is launched, because the peer posts this name just once. It
        // does so after it has begun to observe ping, so the first ping waits for it.
        auto readiness = notifier.observe(ready, [&](std::string_view) {
            std::lock_guard lock(mutex);
            peerReady = true;
            changed.notify_all();
        });
        auto answers = notifier.observe(pong, [&](std::string_view) {
            std::lock_guard lock(mutex);
            ++pongs;
            changed.notify_all();
        });

        orvane::Result<orvane::platform::system::ProcessResult> peer = orvane::commonError("not run");
        // The call delivers the peer's exit status and output, so it runs on its own thread while
        // this one posts. That thread writes peer, which is read after join() and therefore needs
        // no lock. The watchdog of 120 s leaves room for the peer's own 60 s limit.
        std::thread runner([&] {
            peer = ProcessRunner::run(ORVANE_NOTIFY_ECHO_PEER, {ping, pong, ready, std::to_string(kPosts)},
                                      {.watchdog = std::chrono::seconds(120)});
        });
        {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return peerReady; })) {
                // Released before the join so that callbacks needing the mutex are not held up.
                // The join cannot be left out: destroying a joinable std::thread terminates the
                // process.
                lock.unlock();
                runner.join();
                state.SkipWithError("the peer did not start");
                return;
            }
        }

        std::vector<std::int64_t> sent;
        std::vector<double> roundTrips;
        sent.reserve(kPosts);
        roundTrips.reserve(kPosts);
        for (std::size_t i = 0; i < kPosts; ++i) {
            // One reading serves both measurements, taken before the post so that the cost of
            // posting counts in each.
            const auto start = Clock::now();
            sent.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count());
            notifier.post(ping);
            std::unique_lock lock(mutex);
            // Post i is answered once pongs reaches i + 1, which keeps a single ping under way. A
            // timeout leaves roundTrips short, and the size check after the join reports that.
            if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return pongs > i; })) break;
            roundTrips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        runner.join();
        if (!peer.ok() || !peer->exitedWith(0) || roundTrips.size() != kPosts) {
            state.SkipWithError("the peer did not answer every post");
            return;
        }

        std::istringstream arrivals(peer->output);
        std::vector<double> oneWay;
        std::int64_t arrival = 0;
        while (arrivals >> arrival && oneWay.size() < sent.size()) {
            // Line k of the output belongs to post k because the pings went one at a time. An
            // arrival of 5,120,000 ns for a post at 5,000,000 ns gives 120 microseconds.
            oneWay.push_back(static_cast<double>(arrival - sent[oneWay.size()]) / 1000.0);
        }
        if (oneWay.size() != kPosts) {
            state.SkipWithError("the peer's arrival times are incomplete");
            return;
        }
        state.counters["posts"] = static_cast<double>(kPosts);
        state.counters["median_us"] = percentile(oneWay, 0.5);
        state.counters["p99_us"] = percentile(oneWay, 0.99);
        state.counters["round_trip_median_us"] = percentile(roundTrips, 0.5);
        state.counters["round_trip_p99_us"] = percentile(roundTrips, 0.99);
    }
}
// One iteration already makes kPosts posts, and the counters are assigned rather than added up, so
// a further iteration would overwrite them.
BENCHMARK(BM_NotificationLatencyToAnotherProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
