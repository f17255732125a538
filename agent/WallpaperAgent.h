#pragma once
// The stand-in for the system's wallpaper host process. It owns the store the way the
// system's agent does at start-up: it reads the store and may drop the extension's choices (on
// request, as the system's agent may). Then it shows the wallpaper: for every display whose
// store entry carries the extension's choice it acquires that display's surface from the
// extension (launched through the plug-in registry when it is not running, reconnected when
// it ends), tells it how the surface is presented ("desktop", "locked", "idle") and pulls the
// surface at the display's rate while it is shown, drawing each frame it pulls into the
// display's window when an X server is there (DisplayWindows.h). A lock posts "com.apple.screenIsLocked" on
// the bus, as the operating system would, and switches every surface to "locked"; an unlock
// does the reverse. `wallpaper-agent-control` drives all of this (AgentControl.h).
//
// A display's surface keeps one id across agent starts (derived from the display's UUID), so
// a restarted agent finds its surfaces again in a running extension instead of adding new ones.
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

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/AgentControl.h"
#include "agent/AgentStore.h"
#include "agent/DisplaySurface.h"
#include "agent/X11Connection.h"
#include "agent/ExtensionLauncher.h"
#include "common/Result.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/system/Displays.h"
#include "platform/wallpaperkit/ExtensionClient.h"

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

    std::filesystem::path extensionSocket;

    std::filesystem::path knownStore() const { return stateFolder / "KnownStore.plist"; }
    std::filesystem::path droppedEditsCounter() const { return stateFolder / "DroppedEdits"; }
};

class WallpaperAgent {
public:
    enum class StartOutcome { NoStore, Kept, Dropped };

    explicit WallpaperAgent(AgentSettings settings);
    ~WallpaperAgent();
    WallpaperAgent(const WallpaperAgent&) = delete;
    WallpaperAgent& operator=(const WallpaperAgent&) = delete;

    // Reads the store and applies the drop setting; the outcome says what was done.
    Result<StartOutcome> start();

    // Serves the control channel, shows the extension's surfaces, and waits until SIGTERM,
    // SIGINT or SIGHUP arrives; the caller blocks those signals first.
    int run();

    // The process: blocks the ending signals, starts, runs.
    static int main(int argc, char** argv);

    // The id of the display's surface: the display's UUID with its first group turned, stable
    // across agent starts and distinct from the display's own id.
    static Uuid surfaceUUIDFor(const Uuid& display);

private:
    unsigned long droppedSoFar() const;

    // On the agent queue.
    void showSurfaces();
    bool showsExtensionChoice() const;
    // Connects when not connected, launching the extension through the plug-in registry when
    // it is not running.
    Result<void> ensureConnected();
    // Connects and acquires the surface of every display that shows the extension's choice.
    void connectToExtension();
    Result<void> acquire(DisplaySurface& display);
    Result<void> sendUpdate(DisplaySurface& display, const std::string& mode);
    Result<void> sendUpdates(const std::string& mode);
    // Asks for a snapshot as the system's host does and writes the picture it gets as a PNG.
    Result<void> writeSnapshot(const DisplaySurface& display, const std::filesystem::path& file);
    void extensionEnded();

    ControlReply control(const std::vector<std::string>& words);
    ControlReply controlOnQueue(const std::vector<std::string>& words);
    // "select" or "remove" of a video the extension's picker offers.
    ControlReply choose(const std::string& command, const std::string& videoID);
    DisplaySurface* findDisplay(const std::string& uuid) const;

    AgentSettings settings_;
    ExtensionLauncher launcher_;
    platform::dispatch::DispatchQueue queue_;
    std::atomic<bool> ending_{false};

    // The X server the displays' windows are on, if any; outlives the displays and their windows.
    std::shared_ptr<X11Connection> windowServer_;
    // Fixed once showSurfaces has run; each display has its own locks.
    std::vector<std::unique_ptr<DisplaySurface>> displays_;
    // The agent queue's.
    std::optional<plist::Dictionary> store_;
    std::optional<platform::wallpaperkit::ExtensionClient> client_;
    std::string presentationMode_ = "desktop";
    std::unique_ptr<AgentControl> control_;
};

}  // namespace orvane::agent
