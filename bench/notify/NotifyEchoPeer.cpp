// The far end of the latency benchmark:
//   orvane_notify_echo_peer PING PONG READY COUNT
// observes PING, notes the steady-clock time of each arrival and answers with PONG; after
// COUNT pings it prints the arrival times in nanoseconds, one per line.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/notify/DarwinNotifications.h"

using orvane::platform::notify::DarwinNotifications;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: orvane_notify_echo_peer PING PONG READY COUNT\n");
        return 64;
    }
    const std::string ping = argv[1];
    const std::string pong = argv[2];
    const std::string ready = argv[3];
    const auto count = static_cast<std::size_t>(std::atol(argv[4]));

    DarwinNotifications notifier;
    if (!notifier.connectedToBus()) return 2;
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<std::int64_t> arrivals;
    arrivals.reserve(count);
    auto observation = notifier.observe(ping, [&](std::string_view) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        {
            std::lock_guard lock(mutex);
            arrivals.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
            if (arrivals.size() == count) finished.notify_all();
        }
        notifier.post(pong);
    });
    notifier.post(ready);
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, std::chrono::seconds(60), [&] { return arrivals.size() >= count; })) return 3;
    for (auto t : arrivals) std::printf("%lld\n", static_cast<long long>(t));
    return 0;
}
