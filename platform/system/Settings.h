#pragma once
// Environment settings of the stand-ins, each with a default that works from build/stage
// or an install prefix. The system's own configuration (preferences, switch files, command
// line) is not read here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform::settings {

// The value of an environment variable, or nothing when it is unset or empty.
std::optional<std::string> environment(std::string_view name);

// $ORVANE_EXTENSION_SOCKET, else $XDG_RUNTIME_DIR/orvane/wallpaper-extension.sock, else
// /tmp/orvane-<uid>/wallpaper-extension.sock.
std::filesystem::path extensionSocket();
// $ORVANE_WALLPAPERKIT, else the staged framework library beside the running executable's tree.
std::filesystem::path wallpaperKitPath();
// $ORVANE_DISPLAYS (a displays file), or nothing.
std::optional<std::filesystem::path> displaysFile();
// $ORVANE_SYSFS_ROOT, else /sys.
std::filesystem::path sysfsRoot();
// $ORVANE_PLUGINKIT, else the staged pluginkit; $ORVANE_KILLALL, else /usr/bin/killall;
// $ORVANE_PGREP, else /usr/bin/pgrep.
std::filesystem::path pluginkitCommand();
std::filesystem::path killallCommand();
std::filesystem::path pgrepCommand();
// $ORVANE_URL_OPENER, else /usr/bin/xdg-open: the program that opens a URL with whatever
// application claims its scheme, given the URL as its one argument.
std::filesystem::path urlOpenerCommand();

// The root of the staged tree (the folder holding Orvane.app and platform/), found from
// the running executable's location; nothing when the executable is not inside one.
std::optional<std::filesystem::path> stageRoot();
// The same search from a given executable path.
std::optional<std::filesystem::path> stageRootFor(const std::filesystem::path& executable);

}  // namespace orvane::platform::settings
