#pragma once
// Files that another party may have put in place: a record in the extension's library, the
// stall marker, a file of the extension's container that the host tool reads, a picture the
// user's settings name. Such a file may be a symbolic link to a device (/dev/zero reads for
// ever) or to a file of someone else's, a FIFO (opening one waits for a writer), or huge.
//
// Reading opens without waiting (O_NONBLOCK) and, unless asked to follow it, without
// following a final symbolic link (O_NOFOLLOW); it accepts a regular file only and refuses
// one above the caller's size limit before reading it. Writing in place never writes through
// a link: a symbolic link or a file with other hard links at the name is replaced by a file
// of its own, so whatever it pointed at or shared its data with stays as it was.
//
// Errors carry the errno value as their code: ENOENT when nothing is at the path, ELOOP for
// a link that is not followed, EFBIG for a file above the limit, EINVAL for anything that is
// not a regular file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace orvane {

enum class FinalLink { Refuse, Follow };

struct GuardedRead {
    std::size_t maximumBytes = 0;
    FinalLink finalLink = FinalLink::Refuse;
};

Result<std::vector<std::uint8_t>> readGuardedFile(const std::filesystem::path& path, GuardedRead limits);
Result<std::string> readGuardedTextFile(const std::filesystem::path& path, GuardedRead limits);
// The first `count` bytes (fewer when the file is shorter) of a regular file of any size.
Result<std::vector<std::uint8_t>> readGuardedPrefix(const std::filesystem::path& path, std::size_t count,
                                                    FinalLink finalLink);

// Whether `path` names a regular file that can be opened for reading without waiting; for
// readers that open the file by path themselves.
Result<void> checkGuardedFile(const std::filesystem::path& path, FinalLink finalLink);

// Replaces the contents of the file at `path` in place (created with `mode` when missing).
Result<void> writeFileInPlace(const std::filesystem::path& path, std::string_view text, unsigned mode = 0644);

}  // namespace orvane
