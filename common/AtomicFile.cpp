/*
 * Replaces files as a whole, reads them back whole and creates folders. A replacement takes two
 * steps: prepare writes the new bytes to a temporary file beside the target, and commit renames
 * that file over the target, so whoever opens the path finds the old contents or the new, not a
 * mixture. In between, the object owns the temporary file through temporary_, and its destructor
 * removes a file that was not committed. With durable set, the file is flushed before the rename
 * and its folder after it, unless the caller has taken on the folder flush.
 */
#include "common/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

Error osError(const std::string& what, int error) {
    return commonError(what + ": " + std::strerror(error), error);
}

// write may accept fewer bytes than offered, so the loop moves on by what was taken: of 100 bytes
// with 60 accepted, the next call offers the last 40. On false, errno is still that of the failed
// write, and the caller builds its message from it.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Flushing a file does not cover its entry in the folder, so a rename or a new folder is sure to
// survive a power cut only after this.
Result<void> syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return osError("could not open the folder " + quoted(folder) + " to flush it", errno);
    const int result = ::fsync(fd);
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) return osError("could not flush the folder " + quoted(folder), error);
    return {};
}

// Everything up to the rename, on the temporary file only; the caller removes it on failure.
Result<void> fillTemporaryFile(int fd, const std::filesystem::path& temporary, std::span<const std::uint8_t> bytes,
                               const AtomicWriteOptions& options) {
    // mkstemp creates the file 0600 and the umask would narrow an open(2) mode; fchmod gives
    // exactly the mode asked for.
    if (::fchmod(fd, static_cast<mode_t>(options.mode & 07777)) != 0)
        return osError("could not set the mode of " + quoted(temporary), errno);
    if (!writeAll(fd, bytes.data(), bytes.size())) return osError("could not write " + quoted(temporary), errno);
    // Must come before the rename: otherwise the new name could reach the disk ahead of the data,
    // and a power cut could leave an empty or short file under it.
    if (options.durable && ::fsync(fd) != 0) return osError("could not flush " + quoted(temporary), errno);
    return {};
}

// Container needs one-byte elements, since the count from read is used as a count of elements. An
// empty file gives an empty container, not an error.
template <typename Container>
Result<Container> readWholeFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return osError("could not open " + quoted(path), errno);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return osError("could not read " + quoted(path), error);
    }
    // Opening a folder read-only succeeds, so it is turned away here.
    if (S_ISDIR(status.st_mode)) {
        ::close(fd);
        return osError("could not read " + quoted(path), EISDIR);
    }
    Container contents;
    if (S_ISREG(status.st_mode) && status.st_size > 0) contents.reserve(static_cast<std::size_t>(status.st_size));
    // Read to the end rather than trusting the size: the file may grow, and special files
    // report no size at all.
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return osError("could not read " + quoted(path), error);
        }
        if (got == 0) break;
        // As the container's own element type, so that bytes are appended as one block copy.
        const auto* bytes = reinterpret_cast<const typename Container::value_type*>(buffer);
        contents.insert(contents.end(), bytes, bytes + got);
    }
    ::close(fd);
    return contents;
}

}  // namespace

Result<PreparedReplacement> PreparedReplacement::prepare(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes,
                                                         AtomicWriteOptions options) {
    // Refuses an empty path and one ending in a slash, such as "conf/".
    if (!path.has_filename()) return commonError("could not write " + quoted(path) + ": the path names no file");
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // A hidden name in the same folder, so the rename stays on one file system and folder
    // listings skip an unfinished file.
    std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp replaces the six X in place, so for "conf/a.json" pattern now holds
    // "conf/.a.json.tmp-" and the six characters chosen.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return osError("could not write " + quoted(path) + ": no temporary file could be created in " + quoted(folder),
                       errno);
    const std::filesystem::path temporary(pattern);

    Result<void> filled = fillTemporaryFile(fd, temporary, bytes, options);
    // The descriptor is closed whatever happened before, but a close error counts only if nothing
    // failed earlier, so the first cause is the one reported.
    if (::close(fd) != 0 && filled.ok()) filled = osError("could not write " + quoted(temporary), errno);
    if (!filled.ok()) {
        ::unlink(temporary.c_str());
        return commonError("could not write " + quoted(path) + ": " + filled.error().message, filled.error().code);
    }
    return PreparedReplacement(path, temporary, options);
}

// Works once per prepared file. If the rename fails, the target keeps its old contents; if the
// folder flush fails, an error is returned although the new contents are already in place.
Result<void> PreparedReplacement::commit() {
    if (temporary_.empty()) return commonError("could not replace " + quoted(path_) + ": nothing is prepared");
    // Emptied before the rename, so the destructor has nothing left to unlink and a second commit
    // reports that nothing is prepared.
    const std::filesystem::path temporary = std::exchange(temporary_, {});
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return osError("could not replace " + quoted(path_), error);
    }
    if (options_.durable && !options_.folderFlushedByCaller) {
        // The new contents are in place; only their survival of a power cut is in doubt.
        const std::filesystem::path folder = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
        Result<void> synced = syncFolder(folder);
        if (!synced.ok())
            return commonError("wrote " + quoted(path_) + " but " + synced.error().message, synced.error().code);
    }
    return {};
}

// A moved-from path has no guaranteed value, so the source is emptied explicitly; otherwise its
// destructor could unlink the file this object now owns.
PreparedReplacement::PreparedReplacement(PreparedReplacement&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::exchange(other.temporary_, {})), options_(other.options_) {}

PreparedReplacement& PreparedReplacement::operator=(PreparedReplacement&& other) noexcept {
    if (this != &other) {
        // Removes this object's own pending file first, as its name is about to be overwritten.
        discard();
        path_ = std::move(other.path_);
        temporary_ = std::exchange(other.temporary_, {});
        options_ = other.options_;
    }
    return *this;
}

PreparedReplacement::~PreparedReplacement() { discard(); }

void PreparedReplacement::discard() noexcept {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

Result<void> writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                 AtomicWriteOptions options) {
    auto prepared = PreparedReplacement::prepare(path, bytes, options);
    if (!prepared) return prepared.error();
    return prepared->commit();
}

Result<void> flushFolder(const std::filesystem::path& folder) { return syncFolder(folder); }

// With only "a" existing, "a/b/c" collects "a/b/c" and "a/b", then makes "a/b" and flushes "a",
// then makes "a/b/c" and flushes "a/b". A failure part way leaves the folders already made.
Result<void> createFoldersDurably(const std::filesystem::path& folder) {
    // The missing folders, innermost first; the walk stops at the first that exists.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat status {};
        if (::stat(at.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) return osError("could not create the folder " + quoted(folder), ENOTDIR);
            break;
        }
        if (errno != ENOENT) return osError("could not create the folder " + quoted(folder), errno);
        missing.push_back(at);
        // The root is its own parent, so the walk would not end there by itself; a relative path
        // ends when its parent is empty.
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another process may have made the folder since the walk; its
        // parent is flushed all the same.
        if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST)
            return osError("could not create the folder " + quoted(*it), errno);
        const std::filesystem::path parent = it->has_parent_path() ? it->parent_path() : std::filesystem::path(".");
        if (auto synced = syncFolder(parent); !synced) return synced;
    }
    return {};
}

Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view text,
                                 AtomicWriteOptions options) {
    return writeFileAtomically(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), options);
}

Result<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path) {
    return readWholeFile<std::vector<std::uint8_t>>(path);
}

Result<std::string> readTextFile(const std::filesystem::path& path) { return readWholeFile<std::string>(path); }

}  // namespace orvane
