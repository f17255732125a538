/*
 * Resolves the paths of sockets, files and commands, with an environment variable taking
 * precedence over a built-in default. Defaults inside the staged tree hang off a root found by
 * climbing from the running executable, and that root is searched for once per process. An empty
 * variable counts as unset throughout, because each lookup goes through the same helper.
 */
#include "platform/system/Settings.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/system/BundleLookup.h"

namespace orvane::platform::settings {
namespace {

// The overload with an error code does not throw; a path that cannot be examined counts as absent.
bool pathExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Without a staged tree (a test binary, a program run from elsewhere) the stand-ins are
// looked for as if the executable's own folder were the root, so the path in any error
// still says what was expected where.
std::filesystem::path stagedPath(const std::filesystem::path& relative) {
    if (auto root = stageRoot()) return *root / relative;
    return system::BundleLookup::runningExecutable().parent_path() / relative;
}

std::filesystem::path fromEnvironment(std::string_view name, const std::filesystem::path& fallback) {
    if (auto value = environment(name)) return *value;
    return fallback;
}

}  // namespace

std::optional<std::string> environment(std::string_view name) {
    // getenv needs a terminating null, which a string_view does not promise.
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::filesystem::path extensionSocket() {
    if (auto value = environment("ORVANE_EXTENSION_SOCKET")) return *value;
    if (auto runtime = environment("XDG_RUNTIME_DIR")) {
        return std::filesystem::path(*runtime) / "orvane" / "wallpaper-extension.sock";
    }
    // The user id keeps the folders of different users apart in the shared /tmp.
    return std::filesystem::path("/tmp") / ("orvane-" + std::to_string(getuid())) / "wallpaper-extension.sock";
}

std::filesystem::path wallpaperKitPath() {
    if (auto value = environment("ORVANE_WALLPAPERKIT")) return *value;
    // Reached only when the variable is unset, so an override spares the search for the stage
    // root.
    return stagedPath("platform/lib/WallpaperExtensionKit.framework/WallpaperExtensionKit");
}

std::optional<std::filesystem::path> displaysFile() {
    if (auto value = environment("ORVANE_DISPLAYS")) return std::filesystem::path(*value);
    return std::nullopt;
}

std::filesystem::path sysfsRoot() { return fromEnvironment("ORVANE_SYSFS_ROOT", "/sys"); }

std::filesystem::path pluginkitCommand() {
    if (auto value = environment("ORVANE_PLUGINKIT")) return *value;
    return stagedPath("platform/bin/pluginkit");
}

std::filesystem::path killallCommand() { return fromEnvironment("ORVANE_KILLALL", "/usr/bin/killall"); }

std::filesystem::path pgrepCommand() { return fromEnvironment("ORVANE_PGREP", "/usr/bin/pgrep"); }

std::filesystem::path urlOpenerCommand() { return fromEnvironment("ORVANE_URL_OPENER", "/usr/bin/xdg-open"); }

// Climbs from the executable's folder and returns the nearest one that holds either marker. For
// /opt/x/Orvane.app/Contents/MacOS/tool it tries MacOS, Contents and Orvane.app, then returns
// /opt/x if none of those holds a marker itself.
std::optional<std::filesystem::path> stageRootFor(const std::filesystem::path& executable) {
    for (auto folder = executable.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (pathExists(folder / "Orvane.app") || pathExists(folder / "platform" / "bin")) return folder;
        // The parent of the root folder is the root itself, so without this the loop would not
        // end; a relative path ends by becoming empty.
        if (folder == folder.root_path()) break;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> stageRoot() {
    // The executable does not move while it runs.
    static const auto root = stageRootFor(system::BundleLookup::runningExecutable());
    return root;
}

}  // namespace orvane::platform::settings
