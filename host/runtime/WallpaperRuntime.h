#pragma once
// Where the host tool touches the running system: the fixed locations of the files it works
// on, the error value that every host failure shares, system commands under a watchdog, the
// extension's registration, the wallpaper agent's restart, the store lock, the notifications
// that tell the extension to re-read its files, and the online displays.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/Result.h"
#include "host/runtime/StoreLock.h"
#include "platform/system/Displays.h"

namespace orvane::host::WallpaperRuntime {

// Prefix of every Darwin notification the host tool posts.
inline constexpr std::string_view prefix = "com.quorlane.orvane.wallpaper";

// Domain and code shared by every failure the host tool raises; the companion application
// shows the message to the user as it stands.
inline constexpr std::string_view errorDomain = "OrvaneWallpaper";
inline constexpr int errorCode = 1;

// The extension bundle inside the application bundle.
inline constexpr std::string_view extensionBundlePath = "Contents/Extensions/OrvaneWallpaperExtension.appex";
inline constexpr std::string_view agentName = "WallpaperAgent";
// How much of a failing command's output its failure message carries, in characters.
inline constexpr std::size_t commandOutputLimit = 400;

Error failure(std::string message);

// Locations, computed once per process on first use. All are the current user's.
const std::filesystem::path& home();
// The extension container's Documents folder, reached by path from outside the sandbox.
const std::filesystem::path& documents();
// The system wallpaper store.
const std::filesystem::path& index();
// The journal of this system's store edits.
const std::filesystem::path& journal();
// The file whose advisory lock serialises store edits between runs of the tool.
const std::filesystem::path& lockFile();

// The time limits of the commands and of the agent's return; tests shorten them.
struct Timing {
    // A command still running this long after its launch is terminated (and so fails).
    std::chrono::milliseconds commandWatchdog{12'000};
    // How long a restarted agent has to show up again.
    std::chrono::milliseconds agentWait{15'000};
    // The pause between two looks for the new agent.
    std::chrono::milliseconds agentPoll{100};
};

// Posts prefix + "." + name to every observer at once.
void notify(std::string_view name);

// Runs the command (never through a shell) with standard output and standard error merged and
// returns its output as UTF-8 text (output that is not UTF-8 counts as empty). Exit status 0
// succeeds, and so does 1 with `allowMissingProcess`; anything else, a watchdog termination
// included, fails with "系统壁纸组件操作失败：" and the first 400 characters of the output.
Result<std::string> run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                        bool allowMissingProcess = false, const Timing& timing = {});

// Registers the application bundle holding the running program with the launch services and
// the extension inside it with the plug-in registry, elects it and checks that the registry
// lists it.
Result<void> registerExtension(const Timing& timing = {});
Result<void> registerExtension(const std::filesystem::path& applicationBundle, const Timing& timing = {});

// Kills the user's wallpaper agent; the system starts a new one, which is not waited for.
Result<void> reloadAgent(const Timing& timing = {});
// The process numbers of the user's wallpaper agents.
Result<std::set<std::string>> agentPIDs(const Timing& timing = {});
// The non-empty pieces of a text split at every line end (LF, VT, FF, CR, NEL, LS, PS).
std::set<std::string> splitLines(std::string_view text);
// Kills the agent and waits until a process number that was not there before shows up; fails
// with "系统壁纸服务未能重新启动" when none does within the wait.
Result<void> restartAgentAndWait(const Timing& timing = {});

// Runs the body while holding the store lock, and passes its value or failure on. The lock is
// released before this returns, whatever the body did.
template <typename Body>
auto withStoreLock(Body&& body, const std::filesystem::path& lock = lockFile()) -> std::invoke_result_t<Body&> {
    auto held = StoreLock::acquire(lock);
    if (!held) return held.error();
    return body();
}

// The UUID texts of the selected online displays, in the system's order (every online display
// without a selection).
Result<std::vector<std::string>> displayUUIDs(const std::optional<std::vector<std::uint32_t>>& selection);
// The same choice from a given list of online displays (or the failure to obtain it).
Result<std::vector<std::string>> displayUUIDs(const std::optional<std::vector<std::uint32_t>>& selection,
                                              const Result<std::vector<platform::system::Display>>& online);

}  // namespace orvane::host::WallpaperRuntime
