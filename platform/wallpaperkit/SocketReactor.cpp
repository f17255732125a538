#include "platform/wallpaperkit/SocketReactor.h"

#include <asio/executor_work_guard.hpp>

#include <array>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvane::platform::wallpaperkit::SocketReactor {

namespace {

struct Loop {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning{context.get_executor()};
    bool running = false;
};

struct Reactors {
    std::mutex mutex;
    std::array<Loop, kThreadCount> loops;  // `running` guarded by mutex
    unsigned turn = 0;                     // guarded by mutex
};

// Never destroyed: its threads serve until the process ends.
Reactors& reactors() {
    static Reactors* const instance = new Reactors();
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

Result<asio::io_context*> next() {
    Reactors& r = reactors();
    std::lock_guard lock(r.mutex);
    std::string refusal;
    for (Loop& loop : r.loops) {
        if (loop.running) continue;
        try {
            std::thread([&context = loop.context] { serve(context); }).detach();
            loop.running = true;
        } catch (const std::system_error& error) {
            refusal = error.what();
            break;
        }
    }
    for (unsigned tried = 0; tried < kThreadCount; ++tried) {
        Loop& loop = r.loops[r.turn++ % kThreadCount];
        if (loop.running) return &loop.context;
    }
    return Error{"WallpaperKitConnection", 1, "no thread could be started to serve connections: " + refusal};
}

}  // namespace orvane::platform::wallpaperkit::SocketReactor
