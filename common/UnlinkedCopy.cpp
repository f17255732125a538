#include "common/UnlinkedCopy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orvane {

namespace {

Error osError(const std::string& what, int error) { return commonError(what + ": " + std::strerror(error), error); }

// Copied in pieces of this size, so that an abandoned copy stops soon.
constexpr std::size_t kChunk = std::size_t{16} << 20;

// The folder itself, else the nearest one above it that exists.
std::filesystem::path existingFolder(std::filesystem::path folder) {
    for (;;) {
        struct stat status {};
        if (::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return folder;
        if (!folder.has_parent_path() || folder.parent_path() == folder) return folder;
        folder = folder.parent_path();
    }
}

}  // namespace

Result<UnlinkedCopy> UnlinkedCopy::make(const std::filesystem::path& source, const std::filesystem::path& folder,
                                        const std::atomic<bool>* abandoned) {
    // Not waiting on a FIFO: only a regular file is copied.
    FileDescriptor input(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!input) return osError("cannot open " + source.string(), errno);
    struct stat status {};
    if (::fstat(input.get(), &status) != 0) return osError("cannot read " + source.string(), errno);
    if (!S_ISREG(status.st_mode)) return commonError(source.string() + " is not a regular file", EINVAL);

    const std::filesystem::path at = existingFolder(folder);
    FileDescriptor output(::open(at.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, status.st_mode & 07777));
    if (!output) return osError("cannot make a file without a name in " + at.string(), errno);
    for (off_t offset = 0;;) {
        if (abandoned && abandoned->load()) return commonError("the copy of " + source.string() + " was abandoned", ECANCELED);
        const ssize_t sent = ::sendfile(output.get(), input.get(), &offset, kChunk);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) return osError("cannot copy " + source.string(), errno);
        if (sent == 0) break;
    }
    return UnlinkedCopy(std::move(output));
}

Result<void> UnlinkedCopy::link(const std::filesystem::path& path) {
    if (!file_) return commonError("cannot link " + path.string() + ": the copy is already linked");
    // The descriptor's own entry names the file without a name; following it is what links it.
    const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return osError("cannot link " + path.string(), errno);
    file_.reset();
    return {};
}

}  // namespace orvane
