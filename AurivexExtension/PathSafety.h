#pragma once
// Predicates applied to every name that comes from outside the extension (folder names on
// disk, file names in records, ids in remove requests) before it is joined onto a library
// path or anything is deleted. They never throw, log or touch the disk beyond resolving links.

#include <filesystem>
#include <string_view>

namespace orvane::ext::PathSafety {

// A UUID in canonical text form: 8-4-4-4-12 hexadecimal digits of either case.
bool isValidEntryID(std::string_view id);

// Usable as exactly one path component: not empty, not "." or "..", no "/" or "\",
// no control character (below 0x20, or 0x7F), and its own last path component.
bool isSafeComponent(std::string_view name);

// True if `path` lies inside `dir` (or is `dir`) once both are normalised ("." removed,
// ".." folded) and symbolic links along them resolved. A path that cannot be resolved
// (a link loop, for instance) is treated as outside.
bool contained(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace orvane::ext::PathSafety
