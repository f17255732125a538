// The stand-in host side of the extension benchmark, run as its own process:
//
//   ExtensionBenchClient SOCKET latency N     N round trips of an untracked request on one
//                                             connection; prints "median_us=.. p99_us=.."
//   ExtensionBenchClient SOCKET concurrent N  N connections open at once, one request on each
//                                             in flight together; prints "served=.. of N"
//   ExtensionBenchClient SOCKET picker N      N picker-model requests on one connection, each
//                                             timed from request to reply; prints "median_ms=..
//                                             p99_ms=.. items=.. decode_ms=.." (the last reply
//                                             decoded as the host decodes it, timed apart)
//   ExtensionBenchClient SOCKET churn N       opens and closes N connections one after another,
//                                             sending nothing; prints "closed=N"
//   ExtensionBenchClient SOCKET hold N        opens N connections and keeps them open, sending
//                                             nothing, until standard input closes; prints
//                                             "opened=.." once they are all made
//   ExtensionBenchClient SOCKET stall N       on each of N connections sends 15 MiB of a
//                                             16 MiB frame and stalls until standard input
//                                             closes; prints "stalled=.." (the connections
//                                             that took all the bytes)

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/HeapTuning.h"
#include "common/Uuid.h"
#include "platform/wallpaperkit/ExtensionClient.h"
#include "platform/wallpaperkit/HostObjects.h"
#include "platform/wallpaperkit/WallpaperSettingsViewModelsXPC.h"
#include "platform/wallpaperkit/SocketIo.h"
#include "platform/wallpaperkit/WireMessage.h"

namespace {

namespace wk = orvane::platform::wallpaperkit;
using Clock = std::chrono::steady_clock;

constexpr const char* kSelector = "isChoiceDownloadedWith:reply:";

std::vector<wk::ReflectedValue> choiceArgument() {
    return {wk::ReflectedValue::object("WallpaperChoiceIDXPC",
                                       {wk::property("identifier", wk::ReflectedValue::string("bench"))})};
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int latency(const char* socket, std::size_t count) {
    auto client = wk::ExtensionClient::connect(socket);
    if (!client) return 2;
    for (int i = 0; i < 200; ++i) (void)client->call(kSelector, choiceArgument());  // warm-up
    std::vector<double> samples;
    samples.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = Clock::now();
        auto reply = client->call(kSelector, choiceArgument());
        if (!reply) return 3;
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::printf("median_us=%.2f p99_us=%.2f\n", percentile(samples, 0.5), percentile(samples, 0.99));
    return 0;
}

int concurrent(const char* socket, std::size_t count) {
    raiseDescriptorLimit();
    std::vector<wk::ExtensionClient> clients;
    clients.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto client = wk::ExtensionClient::connect(socket);
        if (!client) break;
        clients.push_back(std::move(client).value());
    }
    std::mutex mutex;
    std::condition_variable done;
    std::size_t answered = 0, served = 0;
    const auto start = Clock::now();
    for (auto& client : clients) {
        client.send(kSelector, choiceArgument(), [&](orvane::Result<std::vector<wk::ReflectedValue>> reply) {
            std::lock_guard lock(mutex);
            ++answered;
            if (reply && !reply->empty() && reply->front().asBool() && *reply->front().asBool()) ++served;
            done.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        done.wait_for(lock, std::chrono::seconds(60), [&] { return answered == clients.size(); });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::lock_guard lock(mutex);
    std::printf("served=%zu of %zu connected=%zu seconds=%.3f\n", served, count, clients.size(), seconds);
    std::fflush(stdout);
    // Connections close with the process; their reader threads may still be running.
    std::_Exit(0);
}

int picker(const char* socket, std::size_t count) {
    // As the wallpaper agent sets its heap for the large trees it reads.
    orvane::tuneHeapForLargeTrees();
    auto client = wk::ExtensionClient::connect(socket);
    if (!client) return 2;
    const std::string selector = "provideSettingsViewModelsWithContentTypes:reply:";
    const auto arguments = [] { return std::vector<wk::ReflectedValue>{wk::host::contentTypeSet({"public.movie"})}; };
    // Warm-up: the first request also finds the library cold. The timed requests each arrive
    // while the last reply is still held, so the warm-up holds one too: the heap has grown to
    // room for two models before the first timed request.
    std::vector<wk::ReflectedValue> last;
    for (int i = 0; i < 3; ++i) {
        auto reply = client->call(selector, arguments(), std::chrono::seconds(60));
        if (!reply) return 3;
        last = std::move(reply).value();
    }
    std::vector<double> samples;
    samples.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = Clock::now();
        auto reply = client->call(selector, arguments(), std::chrono::seconds(60));
        if (!reply) return 3;
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        last = std::move(reply).value();
    }
    const auto decodeStart = Clock::now();
    auto model = last.empty() ? wk::WallpaperSettingsViewModelsXPC::fromReflected(wk::ReflectedValue::null())
                              : wk::WallpaperSettingsViewModelsXPC::fromReflected(last.front());
    const double decodeMs = std::chrono::duration<double, std::milli>(Clock::now() - decodeStart).count();
    if (!model || !model->viewModels().desktop || model->viewModels().desktop->groups.empty()) return 4;
    std::printf("median_ms=%.2f p99_ms=%.2f items=%zu decode_ms=%.2f\n", percentile(samples, 0.5),
                percentile(samples, 0.99), model->viewModels().desktop->groups[0].items.size(), decodeMs);
    return 0;
}

void waitForEndOfInput() {
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
}

int churn(const char* socket, std::size_t count) {
    std::size_t closed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (wk::connectUnixSocket(socket)) ++closed;
    }
    std::printf("closed=%zu\n", closed);
    return closed == count ? 0 : 3;
}

int hold(const char* socket, std::size_t count) {
    raiseDescriptorLimit();
    std::vector<orvane::FileDescriptor> open;
    open.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto connection = wk::connectUnixSocket(socket);
        if (!connection) break;
        open.push_back(std::move(connection).value());
    }
    std::printf("opened=%zu\n", open.size());
    std::fflush(stdout);
    waitForEndOfInput();
    return 0;
}

int stall(const char* socket, std::size_t count) {
    raiseDescriptorLimit();
    const std::size_t announced = wk::kMaximumFrameSize;
    std::vector<std::uint8_t> partial(wk::kFrameHeaderSize + 15u * 1024u * 1024u, 0);
    partial[0] = static_cast<std::uint8_t>(announced >> 24);
    partial[1] = static_cast<std::uint8_t>(announced >> 16);
    partial[2] = static_cast<std::uint8_t>(announced >> 8);
    partial[3] = static_cast<std::uint8_t>(announced);
    std::vector<orvane::FileDescriptor> open;
    std::size_t stalled = 0;
    for (std::size_t i = 0; i < count; ++i) {
        auto connection = wk::connectUnixSocket(socket);
        if (!connection) break;
        if (wk::writeFrame(connection->get(), partial, {})) ++stalled;
        open.push_back(std::move(connection).value());
    }
    std::printf("stalled=%zu\n", stalled);
    std::fflush(stdout);
    waitForEndOfInput();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOCKET latency|concurrent|picker|churn|hold|stall N\n", argv[0]);
        return 64;
    }
    const std::string mode = argv[2];
    const auto count = static_cast<std::size_t>(std::strtoul(argv[3], nullptr, 10));
    if (mode == "latency") return latency(argv[1], count);
    if (mode == "concurrent") return concurrent(argv[1], count);
    if (mode == "picker") return picker(argv[1], count);
    if (mode == "churn") return churn(argv[1], count);
    if (mode == "hold") return hold(argv[1], count);
    if (mode == "stall") return stall(argv[1], count);
    return 64;
}
