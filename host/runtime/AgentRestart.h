#pragma once
// The wallpaper agent's restart: the user's agents are killed and the system starts a new one,
// which the edit of the store waits for before it checks what the new agent kept.

#include <chrono>
#include <set>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "host/runtime/SystemCommand.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/SystemClock.h"

namespace orvane::host::AgentRestart {

inline constexpr std::string_view agentName = "WallpaperAgent";

// The time limits of the commands and of the agent's return; tests shorten them.
struct Timing {
    std::chrono::milliseconds commandWatchdog = SystemCommand::defaultWatchdog;
    // How long a restarted agent has to show up again.
    std::chrono::milliseconds agentWait{15'000};
    // The pause between two looks for the new agent.
    std::chrono::milliseconds agentPoll{100};
};

// Kills the user's wallpaper agent; the system starts a new one, which is not waited for.
Result<void> reloadAgent(const Timing& timing = {});
// The process numbers of the user's wallpaper agents.
Result<std::set<std::string>> agentPIDs(const Timing& timing = {});
// The non-empty pieces of a text split at every line end (LF, VT, FF, CR, NEL, LS, PS).
std::set<std::string> splitLines(std::string_view text);
// Kills the agent and waits until a process number that was not there before shows up, looking
// once per poll on `clock`; fails with "系统壁纸服务未能重新启动" when none does within the wait.
Result<void> restartAgentAndWait(const Timing& timing = {},
                                 platform::dispatch::Clock& clock = *platform::dispatch::SystemClock::shared());

}  // namespace orvane::host::AgentRestart
