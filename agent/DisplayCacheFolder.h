#pragma once
// The cache folder the agent lends the extension with each acquire: one per display, under the
// agent's own caches, HOME/Library/Caches/com.apple.wallpaper/<display UUID>. The extension
// keeps its stills there; the folder and its lifetime are the agent's.

#include <filesystem>

#include "common/Result.h"
#include "common/Uuid.h"

namespace orvane::agent::DisplayCacheFolder {

std::filesystem::path path(const Uuid& display);

// The folder, created with its parents when missing; a new folder is the user's alone (0700).
Result<std::filesystem::path> prepare(const Uuid& display);

}  // namespace orvane::agent::DisplayCacheFolder
