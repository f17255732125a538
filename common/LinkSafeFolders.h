#pragma once
// Folders inside somebody else's folder, where a symbolic link may stand in for a folder: the
// host tool writes and deletes in the extension's container as the user, outside the extension's
// sandbox, so a link planted there must never lead a write or a removal elsewhere.
//
// A refusal because of a link carries the code ELOOP, so that callers can answer it with their
// own message and pass every other error on.

#include <filesystem>

#include "common/Result.h"

namespace orvane {

// Creates the folder when it is missing (missing parents too) and checks what stands at its path
// without following it: a symbolic link fails with ELOOP, anything else that is not a folder
// with ENOTDIR, and a folder that cannot be made with the platform's error.
Result<void> makeFolderNotFollowingLinks(const std::filesystem::path& folder);

// Whether a symbolic link stands at the path itself (a missing path is none).
bool isSymbolicLink(const std::filesystem::path& path);

// Removes the folder with everything in it without following a symbolic link anywhere: links
// inside are removed as links, never what they point at, and a link at the folder's own path is
// refused with ELOOP. The walk holds each folder open, so a folder swapped for a link during the
// removal is not entered either.
Result<void> removeFolderNotFollowingLinks(const std::filesystem::path& folder);

}  // namespace orvane
