/*
 * Restarts the wallpaper agent by killing it and watching for a new process; nothing here launches
 * one. restartAgentAndWait notes the PIDs before the kill, then polls until pgrep lists one that
 * was not among them. Both commands are limited to the current user's processes.
 */
#include "host/runtime/AgentRestart.h"

#include <algorithm>

#include "host/runtime/HostError.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"

namespace orvane::host::AgentRestart {

Result<void> reloadAgent(const Timing& timing) {
    // Signal 9 cannot be caught, so the agent gets no chance to save anything on its way out.
    auto killed = SystemCommand::run(platform::settings::killallCommand(),
                                     {"-9", "-u", platform::paths::userName(), std::string(agentName)}, true,
                                     timing.commandWatchdog);
    if (!killed) return killed.error();
    return {};
}

Result<std::set<std::string>> agentPIDs(const Timing& timing) {
    auto listed = SystemCommand::run(platform::settings::pgrepCommand(),
                                     {"-u", platform::paths::userName(), "-x", std::string(agentName)}, true,
                                     timing.commandWatchdog);
    if (!listed) return listed.error();
    return splitLines(*listed);
}

std::set<std::string> splitLines(std::string_view text) {
    std::set<std::string> pieces;
    std::string piece;
    auto finish = [&] {
        // Empty pieces are dropped: "12\r\n34\n" gives "12" and "34", and empty output gives an
        // empty set.
        if (!piece.empty()) pieces.insert(std::move(piece));
        piece.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            finish();
        } else if (text.compare(i, 2, "\xC2\x85") == 0) {  // NEL
            finish();
            // The loop's own increment steps over the other byte.
            i += 1;
        } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {  // LS, PS
            finish();
            i += 2;
        } else {
            piece += c;
        }
    }
    finish();
    return pieces;
}

Result<void> restartAgentAndWait(const Timing& timing, platform::dispatch::Clock& clock) {
    // Must come before the kill, or a new process could be counted as an old one.
    auto before = agentPIDs(timing);
    if (!before) return before.error();
    if (auto reloaded = reloadAgent(timing); !reloaded) return reloaded;
    const auto deadline = clock.now() + timing.agentWait;
    do {
        auto now = agentPIDs(timing);
        if (!now) return now.error();
        // Looks for a new PID, not just a changed set: after {"310"}, an empty set keeps waiting,
        // while {"310", "620"} counts as restarted.
        const bool appeared = std::any_of(now->begin(), now->end(), [&](const std::string& pid) { return !before->contains(pid); });
        if (appeared) return {};
        clock.sleepFor(timing.agentPoll);
    } while (clock.now() < deadline);
    return HostError::failure("系统壁纸服务未能重新启动");
}

}  // namespace orvane::host::AgentRestart
