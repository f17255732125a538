#pragma once
// How the agent reaches the extension: through the plug-in registry, as the system's host
// does. The extension is launched on demand: when nothing answers on the extension's socket,
// the registered bundle's executable is started in a session of its own (it outlives the
// agent, like an extension the system keeps running), and the agent waits for its socket.
//
// The started extension's process id is written to "Extension.pid" in the agent's state
// folder; the supervisor ends that extension when it stops, as the end of a session would.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/Result.h"
#include "platform/wallpaperkit/ExtensionClient.h"

namespace orvane::agent {

class ExtensionLauncher {
public:
    ExtensionLauncher(std::string identifier, std::filesystem::path socketPath, std::filesystem::path stateFolder)
        : identifier_(std::move(identifier)), socketPath_(std::move(socketPath)), stateFolder_(std::move(stateFolder)) {}

    // The registered bundle's executable: Contents/MacOS/<bundle name without extension>.
    Result<std::filesystem::path> executable() const;

    // Connects to the running extension, launching it first when nothing answers.
    Result<platform::wallpaperkit::ExtensionClient> connect(platform::wallpaperkit::ExtensionClient::Options options,
                                                            std::chrono::milliseconds launchTimeout = std::chrono::seconds(10)) const;

    std::filesystem::path pidFile() const { return stateFolder_ / "Extension.pid"; }

    // Ends the extension an agent of this home launched, when it still runs (SIGTERM), as the
    // end of the user's session ends the extensions the system kept running. A process id
    // that now names another program is left alone.
    void endLaunchedExtension() const;

private:
    Result<pid_t> launch() const;

    std::string identifier_;
    std::filesystem::path socketPath_;
    std::filesystem::path stateFolder_;
};

}  // namespace orvane::agent
