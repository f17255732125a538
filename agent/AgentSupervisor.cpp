#include "agent/AgentSupervisor.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/EndingSignals.h"
#include "agent/ExtensionLauncher.h"
#include "agent/WallpaperAgent.h"
#include "platform/system/BundleLookup.h"

namespace orvane::agent {
namespace {

void say(const std::string& line) { std::fprintf(stderr, "wallpaper-agent-supervisor: %s\n", line.c_str()); }

struct Running {
    pid_t pid = -1;
    int pidfd = -1;
    platform::dispatch::TimePoint launched;
};

std::optional<Running> launch(const std::filesystem::path& agent, platform::dispatch::Clock& clock) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        say(std::string("cannot fork: ") + std::strerror(errno));
        return std::nullopt;
    }
    if (pid == 0) {
        // The agent must not outlive a supervisor that was killed outright.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl. If the supervisor ended
        // between fork and prctl, the parent id has already changed, and the child leaves here by
        // itself.
        if (getppid() != parent) _exit(0);
        sigset_t none;
        sigemptyset(&none);
        // A blocked signal mask survives exec, so the agent would otherwise start with the
        // supervisor's blocked signals.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const std::string program = agent.string();
        char* const argv[] = {const_cast<char*>("WallpaperAgent"), nullptr};
        execv(program.c_str(), argv);
        // A failed exec looks like an agent that ended at once, so run() holds off and tries
        // again.
        _exit(127);
    }
    Running running{pid, static_cast<int>(syscall(SYS_pidfd_open, pid, 0)), clock.now()};
    if (running.pidfd < 0) {
        say(std::string("cannot watch the agent: ") + std::strerror(errno));
        // Without a pidfd the loop could not notice this agent's end, so it is killed and reaped
        // rather than left running unwatched.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return running;
}

void reap(Running& running) {
    waitpid(running.pid, nullptr, 0);
    close(running.pidfd);
    // Resetting pid to -1 makes a later stop() return at once, which matters when the relaunch
    // after a reap fails.
    running = {};
}

void stop(Running& running, std::chrono::milliseconds grace) {
    if (running.pid < 0) return;
    kill(running.pid, SIGTERM);
    pollfd exited{running.pidfd, POLLIN, 0};
    // Zero means the grace ran out and a negative result means poll failed; both lead to SIGKILL,
    // so the waitpid in reap() does not wait on an agent that ignores SIGTERM.
    if (poll(&exited, 1, static_cast<int>(grace.count())) <= 0) kill(running.pid, SIGKILL);
    reap(running);
}

// Reaps the adopted processes that have ended; called while no agent runs, so none is reaped.
void reapEnded() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// The children of this process that are still there: the adopted ones, once no agent runs.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid = 0; list >> pid;) found.push_back(pid);
    }
    return found;
}

// Ends the adopted processes as the end of a session does: SIGTERM, and SIGKILL for those still
// there after the grace; each is reaped.
void endAdopted(std::chrono::milliseconds grace) {
    reapEnded();
    auto adopted = children();
    if (adopted.empty()) return;
    for (pid_t pid : adopted) kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!adopted.empty() && std::chrono::steady_clock::now() < deadline) {
        std::erase_if(adopted, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
        if (!adopted.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (pid_t pid : adopted) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace

int AgentSupervisor::run() {
    if (access(options_.agent.c_str(), X_OK) != 0) {
        say("no agent executable at " + options_.agent.string());
        return 1;
    }
    const int signalFd = EndingSignals::openDescriptor();
    if (signalFd < 0) {
        say(std::string("cannot wait for signals: ") + std::strerror(errno));
        return 1;
    }
    platform::dispatch::Clock& clock = *options_.clock;
    auto first = launch(options_.agent, clock);
    if (!first) return 1;
    Running running = *first;
    for (;;) {
        std::array<pollfd, 2> sources{pollfd{signalFd, POLLIN, 0}, pollfd{running.pidfd, POLLIN, 0}};
        if (poll(sources.data(), sources.size(), -1) < 0) {
            if (errno == EINTR) continue;
            say(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        if (sources[0].revents & POLLIN) break;
        if (sources[1].revents & (POLLIN | POLLHUP)) {
            const auto launched = running.launched;
            reap(running);
            if (options_.adoptsOrphans) reapEnded();
            clock.sleepFor(launched + options_.minimumLifetime - clock.now());
            auto next = launch(options_.agent, clock);
            if (!next) break;
            running = *next;
        }
    }
    stop(running, options_.stopGrace);
    const AgentSettings settings = AgentSettings::fromEnvironment();
    ExtensionLauncher(settings.provider, settings.extensionSocket, settings.stateFolder).endLaunchedExtension();
    if (options_.adoptsOrphans) endAdopted(options_.stopGrace);
    close(signalFd);
    return 0;
}

int AgentSupervisor::main(int argc, char** argv) {
    Options options;
    options.agent = platform::system::BundleLookup::runningExecutable().parent_path() / "WallpaperAgent";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--agent" && i + 1 < argc) {
            options.agent = argv[++i];
        } else {
            say("usage: wallpaper-agent-supervisor [--agent PATH]");
            return 2;
        }
    }
    // An extension outlives the agent that launched it; as the service manager would, this
    // process becomes its parent then.
    options.adoptsOrphans = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    if (!options.adoptsOrphans) say(std::string("cannot adopt the agents' orphans: ") + std::strerror(errno));
    EndingSignals::block();
    return AgentSupervisor(std::move(options)).run();
}

}  // namespace orvane::agent
