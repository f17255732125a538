#pragma once
// The user's paths. Everything hangs off HOME, so tests run in a temporary home.
//
// The extension's container data folder is HOME/Library/Containers/<extension bundle id>/Data;
// the extension process takes that folder as its own home (Documents, Library/Caches and
// Library/Preferences below it), exactly as a sandboxed extension sees it. The host tool
// reaches the same folders by path.

#include <filesystem>
#include <string>

namespace orvane::platform::paths {

inline constexpr const char* kExtensionBundleIdentifier = "com.quorlane.orvane.wallpaperhost.extension";

// $HOME, else the password database's home folder of the current user.
std::filesystem::path home();
// The current user's login name.
std::string userName();

std::filesystem::path containerData();       // HOME/Library/Containers/<id>/Data
std::filesystem::path containerDocuments();  // .../Data/Documents
std::filesystem::path containerCaches();     // .../Data/Library/Caches
std::filesystem::path containerPreferences();  // .../Data/Library/Preferences

std::filesystem::path applicationSupport();  // HOME/Library/Application Support
// The system wallpaper store, which the agent owns and the host tool edits.
std::filesystem::path wallpaperStoreIndex();  // .../Application Support/com.apple.wallpaper/Store/Index.plist

}  // namespace orvane::platform::paths
