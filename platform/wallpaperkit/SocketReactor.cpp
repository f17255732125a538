/*
 * Hands out Asio contexts in rotation, each run by a detached thread. A call of next() first
 * starts, under the mutex, the threads not yet marked as running, then picks a loop that has one;
 * serve() keeps that thread in its context past exceptions. The mutex guards the running flags and
 * the turn, not the contexts.
 */
#include "platform/wallpaperkit/SocketReactor.h"

#include <asio/executor_work_guard.hpp>

#include "common/ThreadSafety.h"

#include <array>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace orvane::platform::wallpaperkit::SocketReactor {

namespace {

struct Loop {
    asio::io_context context{1};
    // Without this guard run() would return as soon as its context had no work, and the thread
    // would end.
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning{context.get_executor()};
};

struct Reactors {
    std::array<Loop, kThreadCount> loops;
    Mutex mutex;
    std::array<bool, kThreadCount> running ORVANE_GUARDED_BY(mutex) = {};
    unsigned turn ORVANE_GUARDED_BY(mutex) = 0;
};

// Never destroyed: its threads serve until the process ends.
Reactors& reactors() {
    static Reactors* const instance = new Reactors();
    return *instance;
}

void serve(asio::io_context& context) {
    for (;;) {
        try {
            // After an exception run() may be called again without restart(); handlers still
            // queued are kept.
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
    MutexLock lock(r.mutex);
    std::string refusal;
    for (unsigned i = 0; i < kThreadCount; ++i) {
        if (r.running[i]) continue;
        try {
            std::thread([&context = r.loops[i].context] { serve(context); }).detach();
            r.running[i] = true;
        } catch (const std::system_error& error) {
            refusal = error.what();
            break;
        }
    }
    for (unsigned tried = 0; tried < kThreadCount; ++tried) {
        // With only loops 0 and 2 running and turn at 1, loop 1 is passed over, loop 2 is returned
        // and turn ends at 3.
        const unsigned i = r.turn++ % kThreadCount;
        if (r.running[i]) return &r.loops[i].context;
    }
    return Error{"WallpaperKitConnection", 1, "no thread could be started to serve connections: " + refusal};
}

}  // namespace orvane::platform::wallpaperkit::SocketReactor
