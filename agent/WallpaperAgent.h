#pragma once
// The stand-in for the system's wallpaper host process. This version owns the store the way
// the system's agent does at start-up: it reads the store, may drop the extension's choices
// (on request, as the system's agent may), and then stays up until it is told to end.
//
// Files under HOME:
//   Library/Application Support/com.apple.wallpaper/Store/Index.plist     the store
//   Library/Application Support/com.apple.wallpaper/Agent/KnownStore.plist
//       the last store this agent saw without the extension's choices (see AgentStore.h)
//   Library/Application Support/com.apple.wallpaper/Agent/DroppedEdits
//       how many times an agent has dropped the extension's choices, as decimal text
//
// ORVANE_AGENT_DROP_EDITS=N: the first N starts that find the extension's choices in the store
// drop them ("always" for every start). Starts that find none do not count, so an agent that
// starts before any edit does not use up the setting.

#include <filesystem>
#include <optional>
#include <string>

#include "common/Result.h"

namespace orvane::agent {

struct AgentSettings {
    std::filesystem::path store;
    std::filesystem::path stateFolder;
    std::string provider;
    // How many edits to drop; nothing for none.
    std::optional<unsigned long> dropEdits;

    static AgentSettings fromEnvironment();
    // Parses ORVANE_AGENT_DROP_EDITS: a whole number or "always"; anything else is an error.
    static Result<std::optional<unsigned long>> parseDropEdits(const std::optional<std::string>& text);

    std::filesystem::path knownStore() const { return stateFolder / "KnownStore.plist"; }
    std::filesystem::path droppedEditsCounter() const { return stateFolder / "DroppedEdits"; }
};

class WallpaperAgent {
public:
    enum class StartOutcome { NoStore, Kept, Dropped };

    explicit WallpaperAgent(AgentSettings settings) : settings_(std::move(settings)) {}

    // Reads the store and applies the drop setting; the outcome says what was done.
    Result<StartOutcome> start();

    // Waits until SIGTERM, SIGINT or SIGHUP arrives; the caller blocks those signals first.
    int run();

    // The process: blocks the ending signals, starts, runs.
    static int main(int argc, char** argv);

private:
    unsigned long droppedSoFar() const;

    AgentSettings settings_;
};

}  // namespace orvane::agent
