#pragma once
// Keeps one wallpaper agent running, as the system's service manager does: whenever the agent
// ends, for whatever reason, a new one is started at once. SIGTERM, SIGINT or SIGHUP ends the
// supervisor and its agent. An agent whose supervisor dies is ended by the kernel.
//
// The supervisor process also adopts what an agent leaves running when it ends (the extension
// it launched, which outlives it): it reaps those that have ended whenever an agent ends, and
// when it stops it ends the rest with the session instead of leaving them to the init process.
//
// Usage: wallpaper-agent-supervisor [--agent PATH]
// (default: the WallpaperAgent beside the supervisor's own executable)

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/SystemClock.h"

namespace orvane::agent {

class AgentSupervisor {
public:
    struct Options {
        std::filesystem::path agent;
        // An agent that ends sooner than this after its launch is relaunched only once this
        // much time has passed since that launch, so a crashing agent cannot spin a core.
        std::chrono::milliseconds minimumLifetime{20};
        // How long the agent gets to end after SIGTERM before it is killed.
        std::chrono::milliseconds stopGrace{2000};
        // The clock of the launch times and the relaunch hold-off.
        std::shared_ptr<platform::dispatch::Clock> clock = platform::dispatch::SystemClock::shared();
        // Whether this process adopts the agents' orphans (the process's own main does; a
        // supervisor run inside another program leaves that program's children alone).
        bool adoptsOrphans = false;
    };

    explicit AgentSupervisor(Options options) : options_(std::move(options)) {}

    // Runs until an ending signal; the caller blocks those signals first.
    int run();

    static int main(int argc, char** argv);

private:
    Options options_;
};

}  // namespace orvane::agent
