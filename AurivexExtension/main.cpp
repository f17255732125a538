// The extension process: takes its container as its home, makes the principal object on
// the main thread, then serves the wallpaper host's connections on the extension socket
// until SIGTERM (or SIGINT) ends it.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "AurivexExtension/AurivexExtension.h"
#include "AurivexExtension/Logging.h"
#include "AurivexExtension/SpiralRecovery.h"
#include "AurivexExtension/WallpaperExtensionConfig.h"
#include "AurivexExtension/WallpaperState.h"
#include "common/HeapTuning.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"
#include "platform/wallpaperkit/Listener.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// The sandboxed extension sees its container as its home: Documents, Library/Caches and
// Library/Preferences exist before anything is written there, and relative paths resolve
// inside it.
void enterContainer() {
    std::error_code ignored;
    for (const auto& folder : {platform::paths::containerDocuments(), platform::paths::containerCaches(),
                               platform::paths::containerPreferences()}) {
        fs::create_directories(folder, ignored);
    }
    if (::chdir(platform::paths::containerData().c_str()) != 0) {
        ext::extensionLog("[Extension] Could not enter the container folder " + platform::paths::containerData().string());
    }
}

}  // namespace

int main() {
    // The picker model of a large library is a few trees of tens of thousands of small blocks,
    // built on every picker request; each renderer decodes on a thread of its own, whose first
    // pictures wait for its heap. The heap goes back once the extension is quiet (HeapRelease).
    tuneHeapForLargeTrees();
    keepFreeHeapForReuse();

    // The stop signals are taken by one waiting thread; every thread made from here on
    // inherits the mask, so no other thread is interrupted by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A host that goes away mid-write must not end the extension.
    signal(SIGPIPE, SIG_IGN);

    // Each host connection holds a socket and two descriptors of its peer, and the listener
    // serves as many at once as the descriptor limit leaves room for: raise it from the small
    // default to the system's.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &files);
    }

    enterContainer();

    ext::AurivexExtension extension;
    // Without the framework every request that names a host class is refused: the host then
    // only looks stuck, and restarting it would not help.
    ext::SpiralRecovery::setFrameworkMissing(!extension.frameworkLoaded());
    // The registry watches the library from start-up on, whether or not the framework loaded.
    (void)ext::WallpaperState::shared();

    const fs::path socketPath = platform::settings::extensionSocket();
    // A socket whose peer cannot be identified still reaches accept, where the caller check
    // refuses it. Connections beyond the most the listener serves at once are closed unseen.
    platform::wallpaperkit::Listener::Options options;
    options.onRefused = [](std::size_t open) {
        ext::extensionLog("XPC refused: " + std::to_string(open) + " connections already open, the most served at once");
    };
    auto listener = platform::wallpaperkit::Listener::listen(
        socketPath,
        [](platform::wallpaperkit::Connection connection) {
            return ext::WallpaperExtensionConfig::accept(std::move(connection));
        },
        std::move(options));
    if (!listener) {
        const std::string message = "[Extension] Cannot listen on " + socketPath.string() + ": " + listener.error().message;
        ext::extensionLog(message);
        std::fprintf(stderr, "OrvaneWallpaperExtension: %s\n", message.c_str());
        std::fflush(nullptr);
        ::_exit(1);
    }

    ext::extensionLog("[Extension] Accepting connections on " + socketPath.string() + ", at most " +
                      std::to_string((*listener)->maximumConnections()) + " at once");

    int received = 0;
    std::thread signalWaiter([&stopSignals, &received] {
        sigwait(&stopSignals, &received);
        platform::dispatch::stopMainQueue();
    });
    platform::dispatch::runMainQueue();
    signalWaiter.join();

    (*listener)->stop();
    ext::extensionLog("[Extension] Stopped by signal " + std::to_string(received));
    // Connections and tasks may still be running on their own threads; ending here, without
    // running static destructors under them, is the clean end of an extension whose state
    // lives entirely in files.
    std::fflush(nullptr);
    ::_exit(0);
}
