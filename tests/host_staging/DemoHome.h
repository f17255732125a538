#pragma once
// A home folder as a new user's machine has it before the first apply: two displays, each with
// a desktop picture of the user's own, and a wallpaper store with a shared entry, per-display
// entries and a space with entries of its own. Tests and the main job start from it.

#include <filesystem>
#include <string>
#include <vector>

#include "common/PlistValue.h"
#include "common/Result.h"
#include "platform/system/Displays.h"

namespace orvane::test::DemoHome {

struct Layout {
    std::filesystem::path home;
    // The displays file the stand-ins read through ORVANE_DISPLAYS.
    std::filesystem::path displaysFile;
    std::vector<platform::system::Display> displays;
    std::string space;
};

// Display 1 ("Built-in Display", 1512x982 points at scale 2) has an entry of its own whose
// picture the store names; display 2 ("Studio Display", 1280x720 points at scale 1) has none and
// inherits the shared aerial, which names no file, so its picture comes from the desktop picture
// the system reports. The space has a default and an entry for display 1.
Result<Layout> prepare(const std::filesystem::path& home);

// The store's entries, one line per entry: its path, its type and the first choice of each
// surface (provider, the configuration when it is text, the files).
std::string describeStore(const plist::Dictionary& store);

// An image choice as the system's picker writes one for a picture file.
plist::Dictionary imageChoice(const std::filesystem::path& picture);
// A surface holding one choice, dated now.
plist::Dictionary surface(const plist::Dictionary& choice);

}  // namespace orvane::test::DemoHome
