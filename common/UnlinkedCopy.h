#pragma once
// A copy of a file made ahead of the moment it may appear: the bytes go to a file without a
// name (O_TMPFILE) on the file system of a folder, and the copy takes a name only when it is
// linked in. Until then no folder shows anything of it, and a copy that is never linked is
// gone with its descriptor.

#include <atomic>
#include <filesystem>

#include "common/FileDescriptor.h"
#include "common/Result.h"

namespace orvane {

class UnlinkedCopy {
public:
    // Copies the regular file `source` into a nameless file beside `folder`, on its file system:
    // in the folder, or in the nearest folder above it that exists. The copy has the source's
    // permissions as a new file of the copy's owner would (narrowed by the umask). Once
    // `abandoned` is set the copy stops within a few megabytes and fails.
    static Result<UnlinkedCopy> make(const std::filesystem::path& source, const std::filesystem::path& folder,
                                     const std::atomic<bool>* abandoned = nullptr);

    // Gives the copy the name `path`, which must not exist yet; fails when the path is on
    // another file system, among other reasons. A copy is linked at most once.
    Result<void> link(const std::filesystem::path& path);

private:
    explicit UnlinkedCopy(FileDescriptor file) : file_(std::move(file)) {}
    FileDescriptor file_;
};

}  // namespace orvane
