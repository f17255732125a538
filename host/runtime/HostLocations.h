#pragma once
// The files and folders the host tool works on, all the current user's. Each is computed from
// HOME when asked, so a change of HOME (a test's temporary home) is seen at once.

#include <filesystem>

namespace orvane::host::HostLocations {

std::filesystem::path home();
// The extension container's Documents folder, reached by path from outside the sandbox.
std::filesystem::path documents();
// The system wallpaper store.
std::filesystem::path index();
// The journal of this system's store edits:
// HOME/Library/Application Support/Orvane/LockScreen/transaction.plist.
std::filesystem::path journal();
// The file whose advisory lock serialises store edits between runs of the tool: beside the
// journal, "operation.lock".
std::filesystem::path lockFile();

}  // namespace orvane::host::HostLocations
