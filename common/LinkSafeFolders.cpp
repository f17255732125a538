/*
 * Creates, checks and empties folders at paths where a symbolic link might stand in for a folder.
 * Removal opens the top folder, then walks down from open descriptors: each level lists its names,
 * looks at every entry relative to its own descriptor, recurses into real folders and unlinks the
 * rest. A folder is removed by name only after its contents are gone, and the first error ends the
 * walk, leaving in place what was not yet reached. Creation makes the folder first and inspects it
 * afterwards without following it.
 */
#include "common/LinkSafeFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace orvane {

namespace {

// Far deeper than anything the system stages; it keeps a hostile tree from using up the
// process's file descriptors.
constexpr int kMaxDepth = 64;

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// The errno value becomes the error's code as well as its text, so callers can branch on it.
Error osError(const std::string& what, int error) { return commonError(what + ": " + std::strerror(error), error); }

Error linkRefused(const std::filesystem::path& path) {
    return commonError(quoted(path) + " is a symbolic link, which is never followed", ELOOP);
}

// Owns one file descriptor and closes it on every way out of a scope. It can't be copied, since
// two owners would close the same number twice; a negative value from a failed open is held but
// not closed.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Collects the names before the caller deletes anything, because removing entries during a readdir
// loop can disturb the listing. After a read error the names gathered so far are still returned,
// so the caller must check status first.
std::vector<std::string> entryNames(int folder, const std::filesystem::path& path, Result<void>& status) {
    std::vector<std::string> names;
    // closedir also closes the descriptor given to fdopendir. The duplicate takes that close, and
    // the caller's descriptor stays usable for fstatat, openat and unlinkat.
    const int copy = ::dup(folder);
    DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!listing) {
        status = osError("could not list " + quoted(path), errno);
        if (copy >= 0) ::close(copy);
        return names;
    }
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        // Cleared again because storing the name may have changed errno.
        errno = 0;
    }
    if (errno != 0) status = osError("could not list " + quoted(path), errno);
    ::closedir(listing);
    return names;
}

// Empties the open folder: every entry is looked at without following it, and only folders that
// open as folders without following a link are entered.
Result<void> removeContents(int folder, const std::filesystem::path& path, int depth) {
    // The top folder has depth 0, so 64 levels below it are still emptied and the next one is
    // refused.
    if (depth > kMaxDepth) return commonError("could not remove " + quoted(path) + ": folders are nested too deeply");
    Result<void> listed;
    const std::vector<std::string> names = entryNames(folder, path, listed);
    if (!listed) return listed;
    for (const std::string& name : names) {
        const std::filesystem::path child = path / name;
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since the listing is already in the wanted state, so the walk
            // goes on.
            if (errno == ENOENT) continue;
            return osError("could not look at " + quoted(child), errno);
        }
        if (S_ISDIR(status.st_mode)) {
            // Opening relative to the parent's descriptor means the parent's path is not resolved
            // again, even if it has been renamed or replaced meanwhile.
            Descriptor inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.get() >= 0) {
                if (auto emptied = removeContents(inner.get(), child, depth + 1); !emptied) return emptied;
                if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                    return osError("could not remove " + quoted(child), errno);
                continue;
            }
            // Replaced by something else since it was looked at: removed below as what it is now.
            if (errno != ELOOP && errno != ENOTDIR) return osError("could not open " + quoted(child), errno);
        }
        // Without AT_REMOVEDIR this removes the name itself: a file, or a link but not its target.
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
            return osError("could not remove " + quoted(child), errno);
    }
    return {};
}

}  // namespace

Result<void> makeFolderNotFollowingLinks(const std::filesystem::path& folder) {
    std::error_code error;
    // A bare name such as "cache" has no parent path, so there is nothing to create first.
    if (folder.has_parent_path()) {
        std::filesystem::create_directories(folder.parent_path(), error);
        if (error) return commonError("could not create " + quoted(folder.parent_path()) + ": " + error.message(), error.value());
    }
    // mkdir does not follow a link at the final name but fails with EEXIST. That result is let
    // through, and the lstat below decides what is standing there.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return osError("could not create " + quoted(folder), errno);
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return osError("could not look at " + quoted(folder), errno);
    // Tested before the folder check, which would otherwise report a link as ENOTDIR.
    if (S_ISLNK(status.st_mode)) return linkRefused(folder);
    if (!S_ISDIR(status.st_mode)) return commonError(quoted(folder) + " is not a folder", ENOTDIR);
    return {};
}

bool isSymbolicLink(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

Result<void> removeFolderNotFollowingLinks(const std::filesystem::path& folder) {
    Descriptor top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top.get() < 0) {
        // Platforms differ in the error they give for a link opened with both O_DIRECTORY and
        // O_NOFOLLOW, ELOOP or ENOTDIR, so the path is also checked directly.
        if (errno == ELOOP || isSymbolicLink(folder)) return linkRefused(folder);
        return osError("could not open " + quoted(folder), errno);
    }
    if (auto emptied = removeContents(top.get(), folder, 0); !emptied) return emptied;
    // A link put in the folder's place meanwhile is not a folder, so this cannot follow it.
    if (::rmdir(folder.c_str()) != 0) return osError("could not remove " + quoted(folder), errno);
    return {};
}

}  // namespace orvane
