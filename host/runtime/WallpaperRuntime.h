#pragma once
// Where the host tool touches the running system: the fixed locations of the files it works
// on and the error value that every host failure shares.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/Result.h"

namespace orvane::host::WallpaperRuntime {

// Prefix of every Darwin notification the host tool posts.
inline constexpr std::string_view prefix = "com.quorlane.orvane.wallpaper";

// Domain and code shared by every failure the host tool raises; the companion application
// shows the message to the user as it stands.
inline constexpr std::string_view errorDomain = "OrvaneWallpaper";
inline constexpr int errorCode = 1;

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

}  // namespace orvane::host::WallpaperRuntime
