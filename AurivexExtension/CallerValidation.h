#pragma once
// Who may drive the extension: only platform code, and among it the wallpaper host is the
// expected caller. Platform code is an executable that the kernel names as the peer's own
// (resolved through its process descriptor when the connection was made), that root owns
// and no one else may write, whose every folder up to "/" is equally safe (a root-owned
// sticky folder such as /tmp counts as safe), and that lies in the platform's own folder:
// the staged platform/bin or a folder of ORVANE_TRUSTED_CALLER_DIRS. System folders such as
// /usr/bin are not trusted as a whole, since any interpreter there would run any script as
// platform code. The expected host is the executable named "WallpaperAgent". Every failure
// to establish the caller's identity rejects the caller.
//
// The identity is checked again at the connection's first request: the process must still
// run the very executable it was accepted for (the transport has already refused bytes from
// any other process than the one that connected), so a process that connects and then
// exec()s, or that execs a trusted program to pass the first check and drives the socket
// from elsewhere, is turned away before it is served.
//
// Linux has no code signature: against a process of the same user, the boundary is the mode
// of the socket's folder, not this check.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/wallpaperkit/Connection.h"

namespace orvane::ext::CallerValidation {

inline constexpr const char* kTrustedCallerDirsVariable = "ORVANE_TRUSTED_CALLER_DIRS";
inline constexpr const char* kExpectedHostExecutable = "WallpaperAgent";

// Why a peer's executable does not count as platform code; printed as the check's status.
enum class CodeCheckStatus : int {
    Valid = 0,
    Unreadable = -1,           // the executable or one of its folders cannot be examined
    Replaced = -2,             // the path no longer names the file the peer runs
    NotRegularFile = -3,
    NotOwnedByRoot = -4,
    WritableByOthers = -5,
    UnsafeFolder = -6,         // a folder above it is not root's or may be written by others
    OutsideTrustedFolders = -7,
    ExecutableChanged = -8,    // the process runs another file than the one it was accepted for
};

// Statuses of deriving the peer's executable, as printed in the log.
inline constexpr int kPeerExecutableUnknown = -3;  // no executable was resolved (ESRCH)

bool isAcceptable(const platform::wallpaperkit::Connection& connection);

// At the first request of an accepted connection: the peer still runs the executable it was
// accepted for, and that executable is still platform code. Logs why when it is not.
bool isStillAcceptable(const platform::wallpaperkit::Connection& connection);

// The staged platform/bin, then the entries of ORVANE_TRUSTED_CALLER_DIRS (separated by
// ':'); nothing when an entry is not an absolute path, since a trust list that cannot be read
// as meant must not trust anything.
std::optional<std::vector<std::filesystem::path>> trustedFolders();

// Checks the executable `path`, whose file the peer runs is `executable` (its fstat).
CodeCheckStatus checkPlatformCode(const std::filesystem::path& path, const struct stat& executable,
                                  const std::vector<std::filesystem::path>& trusted);

}  // namespace orvane::ext::CallerValidation
