#include "platform/wallpaperkit/SocketReactor.h"

#include <asio/executor_work_guard.hpp>

#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orvane::platform::wallpaperkit::SocketReactor {

namespace {

struct Reactor {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning{context.get_executor()};
    std::mutex mutex;
    std::vector<std::thread> threads;  // guarded by mutex; never joined, the reactor lives as long as the process
};

Reactor& reactor() {
    static Reactor* const instance = new Reactor();
    return *instance;
}

void serve(asio::io_context& context) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "[WallpaperKit] connection work failed and was dropped: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "[WallpaperKit] connection work failed and was dropped\n");
        }
    }
}

}  // namespace

Result<asio::io_context*> context() {
    Reactor& r = reactor();
    std::lock_guard lock(r.mutex);
    std::string refusal;
    while (r.threads.size() < kThreadCount) {
        try {
            r.threads.emplace_back([&context = r.context] { serve(context); });
        } catch (const std::system_error& error) {
            refusal = error.what();
            break;
        }
    }
    if (r.threads.empty())
        return Error{"WallpaperKitConnection", 1, "no thread could be started to serve connections: " + refusal};
    return &r.context;
}

unsigned runningThreads() {
    Reactor& r = reactor();
    std::lock_guard lock(r.mutex);
    return static_cast<unsigned>(r.threads.size());
}

}  // namespace orvane::platform::wallpaperkit::SocketReactor
