// The other process of the notification tests.
//   orvane_notify_peer post NAME COUNT DONE      posts NAME COUNT times, then DONE
//   orvane_notify_peer observe NAME READY DONE   observes NAME, posts READY, and on DONE
//                                                prints "received <count>" and exits

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/notify/DarwinNotifications.h"

using orvane::platform::notify::DarwinNotifications;

namespace {

int post(const std::string& name, int count, const std::string& done) {
    DarwinNotifications notifier;
    if (!notifier.connectedToBus()) return 2;
    for (int i = 0; i < count; ++i) notifier.post(name);
    notifier.post(done);
    return 0;
}

int observe(const std::string& name, const std::string& ready, const std::string& done) {
    DarwinNotifications notifier;
    if (!notifier.connectedToBus()) return 2;
    std::mutex mutex;
    std::condition_variable finished;
    int received = 0;
    bool sawDone = false;
    auto counting = notifier.observe(name, [&](std::string_view) {
        std::lock_guard lock(mutex);
        ++received;
    });
    auto ending = notifier.observe(done, [&](std::string_view) {
        std::lock_guard lock(mutex);
        sawDone = true;
        finished.notify_all();
    });
    notifier.post(ready);
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, std::chrono::seconds(10), [&] { return sawDone; })) return 3;
    std::printf("received %d\n", received);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "post") return post(argv[2], std::atoi(argv[3]), argv[4]);
    if (argc == 5 && std::string(argv[1]) == "observe") return observe(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: orvane_notify_peer post NAME COUNT DONE | observe NAME READY DONE\n");
    return 64;
}
