/*
 * Finds the extension's executable through the plug-in registry, starts it when its socket does
 * not answer, and keeps trying the socket until it connects or the time runs out. Each launch
 * records its process id in a file, which is how endLaunchedExtension() can later find a process
 * that this object did not start itself. That id may be stale, so it is compared with the running
 * program before any signal is sent.
 */
#include "agent/ExtensionLauncher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>
#include <vector>

#include "common/AtomicFile.h"
#include "platform/system/PluginRegistry.h"

extern char** environ;

namespace orvane::agent {

using platform::wallpaperkit::ExtensionClient;

Result<std::filesystem::path> ExtensionLauncher::executable() const {
    auto plugIns = platform::system::PluginRegistry().matching(identifier_);
    if (!plugIns) return plugIns.error();
    if (plugIns->empty()) return commonError("no plug-in " + identifier_ + " is registered");
    const auto& bundle = plugIns->front().path;
    // A bundle named Sample.appex leads to Contents/MacOS/Sample inside it.
    auto path = bundle / "Contents" / "MacOS" / bundle.stem();
    if (::access(path.c_str(), X_OK) != 0) return commonError("the plug-in's executable " + path.string() + " cannot be run");
    return path;
}

Result<pid_t> ExtensionLauncher::launch() const {
    auto path = executable();
    if (!path) return path.error();
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: ending the agent (or its supervisor's group) leaves it running.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string program = path->string();
    std::vector<char*> argv = {program.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so the message is built from the result and not
    // from errno.
    const int failed = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) return commonError("cannot start " + program + ": " + std::strerror(failed));
    (void)writeFileAtomically(pidFile(), std::to_string(pid) + "\n");
    // Reaped in the background, so that an extension that ends is not left a zombie of ours.
    std::thread([pid] {
        // The thread captures the pid by value because it is detached and may outlast this
        // launcher. It repeats the wait only when a signal interrupted it.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

void ExtensionLauncher::endLaunchedExtension() const {
    auto text = readTextFile(pidFile());
    if (!text) return;
    pid_t pid = 0;
    std::from_chars(text->data(), text->data() + text->size(), pid);
    std::error_code error;
    // The file goes before the checks, so a recorded id is acted on at most once.
    std::filesystem::remove(pidFile(), error);
    // Text that is not a number leaves pid at 0. For kill, 0 and negative values address groups of
    // processes, and 1 is init, so none of them may get further.
    if (pid <= 1) return;
    auto expected = executable();
    const auto running = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    // The link cannot be read once the process is gone. Comparing the file names catches an id
    // that has since been given to another program.
    if (error || !expected || running.filename() != expected->filename()) return;
    ::kill(pid, SIGTERM);
}

Result<ExtensionClient> ExtensionLauncher::connect(ExtensionClient::Options options,
                                                   std::chrono::milliseconds launchTimeout) const {
    // A running extension is used as it is; launching comes only after this first try fails.
    if (auto running = ExtensionClient::connect(socketPath_, options)) return running;
    auto launched = launch();
    if (!launched) return launched.error();
    const auto deadline = std::chrono::steady_clock::now() + launchTimeout;
    for (;;) {
        auto client = ExtensionClient::connect(socketPath_, options);
        // The deadline is looked at after a try, so even a zero timeout gets one attempt after the
        // launch. The last connection error goes into the message.
        if (client || std::chrono::steady_clock::now() >= deadline) {
            if (!client) return commonError("the extension (pid " + std::to_string(*launched) + ") did not listen on " +
                                            socketPath_.string() + ": " + client.error().message);
            return client;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace orvane::agent
