/*
 * Builds a display's cache path from the home folder and the UUID in upper case, and creates that
 * folder on request.
 */
#include "agent/DisplayCacheFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/system/Paths.h"

namespace orvane::agent::DisplayCacheFolder {

std::filesystem::path path(const Uuid& display) {
    return platform::paths::home() / "Library" / "Caches" / "com.apple.wallpaper" / display.upperText();
}

Result<std::filesystem::path> prepare(const Uuid& display) {
    const std::filesystem::path folder = path(display);
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return commonError("cannot create " + folder.parent_path().string() + ": " + error.message());
    // mkdir rather than create_directories, so that the last level gets its mode from the start.
    // EEXIST passes here because an earlier acquire may have made the folder; the check below
    // turns down anything there that is not a directory.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return commonError("cannot create " + folder.string() + ": " + std::strerror(errno));
    if (!std::filesystem::is_directory(folder, error)) return commonError(folder.string() + " is not a folder");
    return folder;
}

}  // namespace orvane::agent::DisplayCacheFolder
