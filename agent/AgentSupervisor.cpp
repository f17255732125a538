/*
 * Forks and executes the agent, then polls two descriptors: a pidfd that becomes readable when the
 * agent ends, and a signal descriptor for the ending signals. An agent's end leads to reaping, a
 * hold-off and a relaunch; a signal leads out of the loop to an orderly stop. The signals have to
 * be blocked before run() opens their descriptor, which main() sees to. A failed launch also ends
 * the loop instead of being retried.
 */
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
#include <optional>
#include <string>

#include "agent/EndingSignals.h"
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
        // Checked before the agent's descriptor: when a signal and the agent's end arrive
        // together, no new agent is started.
        if (sources[0].revents & POLLIN) break;
        if (sources[1].revents & (POLLIN | POLLHUP)) {
            // Copied first because reap() clears the whole record.
            const auto launched = running.launched;
            reap(running);
            // With a minimum of 20 ms, an agent that ended 5 ms after its launch leaves 15 ms to
            // wait.
            clock.sleepFor(launched + options_.minimumLifetime - clock.now());
            auto next = launch(options_.agent, clock);
            if (!next) break;
            running = *next;
        }
    }
    stop(running, options_.stopGrace);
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
    EndingSignals::block();
    return AgentSupervisor(std::move(options)).run();
}

}  // namespace orvane::agent
