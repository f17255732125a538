// Round trips of an untracked request over the socket, client and listener in one process:
// the latency of one request (with its median and 99th percentile as counters), and the
// time to serve one request on each of many connections at once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/wallpaperkit/ExtensionClient.h"
#include "platform/wallpaperkit/Listener.h"
#include "platform/wallpaperkit/WallpaperProtocols.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::platform::wallpaperkit {
namespace {

// Answers `canSkipShuffledContentWithId:reply:` with false on the arriving thread.
class StubExtension {
public:
    // The accept handler sets the interfaces and the request handler before resume(), so the
    // connection is fully set up when it starts. It then stores a copy in connections_, under the
    // lock, for the destructor to invalidate.
    StubExtension() {
        auto listening = Listener::listen(socket(), [this](Connection connection) {
            connection.setExportedInterface(makeWallpaperExtensionInterface());
            connection.setRemoteInterface(makeWallpaperExtensionProxyInterface());
            connection.setExportedHandler([](IncomingRequest request) {
                request.reply.reply({ReflectedValue::boolean(false), ReflectedValue::null()});
            });
            connection.resume();
            std::lock_guard lock(mutex_);
            connections_.push_back(connection);
            return true;
        });
        listener_ = std::move(listening).value();
    }
    ~StubExtension() {
        // The listener goes first because its handler appends to connections_, which the loop
        // below walks without taking the lock.
        listener_.reset();
        for (auto& c : connections_) c.invalidate();
    }
    std::filesystem::path socket() const { return folder_ / "extension.sock"; }

private:
    // Declared first, so the folder exists when the constructor asks for the socket path and is
    // removed after the other members are gone. Each stub gets its own folder and thus its own
    // socket.
    test::TemporaryFolder folder_;
    std::unique_ptr<Listener> listener_;
    std::mutex mutex_;
    std::vector<Connection> connections_;
};

// Built on the first call and reused, so later requests carry the same id and spend no time
// creating one.
const std::vector<ReflectedValue>& idArgument() {
    static const std::vector<ReflectedValue> arguments = {
        ReflectedValue::object("WallpaperIDXPC", {property("uuid", ReflectedValue::uuid(Uuid::random()))})};
    return arguments;
}

void BM_UntrackedRoundTrip(benchmark::State& state) {
    StubExtension extension;
    auto client = ExtensionClient::connect(extension.socket());
    if (!client) {
        state.SkipWithError(client.error().message.c_str());
        return;
    }
    std::vector<double> latencies;
    // Room for more than the 10000 registered iterations, so the vector does not reallocate during
    // the loop.
    latencies.reserve(20000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto reply = client->call("canSkipShuffledContentWithId:reply:", idArgument());
        const auto end = std::chrono::steady_clock::now();
        if (!reply) {
            state.SkipWithError(reply.error().message.c_str());
            // Needed because SkipWithError does not end a range-based loop by itself.
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    client->invalidate();
    // Without a sample, size() - 1 would wrap around and the lookups below would read past the
    // end.
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    // With 10000 sorted samples these are the entries at index 5000 and 9900; with a single sample
    // both are index 0.
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
}
BENCHMARK(BM_UntrackedRoundTrip)->Iterations(10000)->UseRealTime();

// The connections are opened before the loop, so an iteration covers sending one request on each
// client and waiting until the last reply is in.
void BM_ConcurrentConnections(benchmark::State& state) {
    StubExtension extension;
    std::vector<ExtensionClient> clients;
    for (int i = 0; i < state.range(0); ++i) {
        auto client = ExtensionClient::connect(extension.socket());
        if (!client) {
            state.SkipWithError(client.error().message.c_str());
            return;
        }
        clients.push_back(std::move(client).value());
    }
    std::mutex mutex;
    std::condition_variable done;
    for (auto _ : state) {
        // Set to the full number before the first send, since replies may arrive while later
        // requests are still going out; counting up per send could touch zero too early. The
        // callbacks hold a reference to this local, so the iteration must not end before all of
        // them have counted down.
        int outstanding = static_cast<int>(clients.size());
        for (const auto& client : clients) {
            client.send("canSkipShuffledContentWithId:reply:", idArgument(), [&](Result<std::vector<ReflectedValue>>) {
                // Held across the decrement and the notification, so the waiting thread cannot see
                // zero and move on while the callback is still using done.
                std::lock_guard lock(mutex);
                if (--outstanding == 0) done.notify_one();
            });
        }
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping, so replies that all arrived before this point
        // do not leave the thread waiting for a notification already sent.
        done.wait(lock, [&] { return outstanding == 0; });
    }
    for (auto& client : clients) client.invalidate();
    // Counts requests rather than iterations: 10 iterations over 128 connections are 1280 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConcurrentConnections)->Arg(1)->Arg(16)->Arg(128)->UseRealTime();

}  // namespace
}  // namespace orvane::platform::wallpaperkit
