/*
 * Reads and writes files by descriptor: the type, size and link count are taken with fstat from
 * the file already opened, so swapping the name afterwards cannot change what was checked. Every
 * reader goes through openRegular(), and those that return contents then use readUpTo(), with the
 * size limit enforced around it. Writing opens first without truncating, decides whether the name
 * must be replaced, and only then empties and fills the file. Calls to open, read and write that a
 * signal interrupts are repeated.
 */
#include "common/GuardedFile.h"

#include "common/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

Error fileError(const std::string& what, const std::filesystem::path& path, int error) {
    return commonError(what + " " + quoted(path) + ": " + std::strerror(error), error);
}

struct RegularFile {
    FileDescriptor descriptor;
    std::size_t size = 0;
};

Result<RegularFile> openRegular(const std::filesystem::path& path, FinalLink finalLink) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one; both matter because the type is known only after opening.
    const int flags =
        O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (finalLink == FinalLink::Refuse ? O_NOFOLLOW : 0);
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fileError("cannot open", path, errno);
    // Takes ownership before the checks, so each early return below closes the file.
    FileDescriptor descriptor(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fileError("cannot inspect", path, errno);
    if (!S_ISREG(status.st_mode)) return fileError("cannot read", path, EINVAL);
    return RegularFile{std::move(descriptor), static_cast<std::size_t>(status.st_size)};
}

// Up to `count` bytes from the start of the open file.
template <typename Container>
Result<Container> readUpTo(const std::filesystem::path& path, int fd, std::size_t count, std::size_t expected) {
    Container contents;
    // The reported size is a first guess, not a bound. It is raised to at least 1 because a read
    // into an empty buffer returns 0, which would look like the end of the file.
    contents.resize(std::min(count, std::max<std::size_t>(expected, 1)));
    std::size_t filled = 0;
    while (filled < count) {
        // With a limit of 1000 and a reported size of 100, count is 1001: the buffer starts at 100
        // and, once full, grows to 1001. A read of 0 then ends the loop and the buffer shrinks
        // back to 100.
        if (filled == contents.size()) contents.resize(std::min(count, std::max<std::size_t>(contents.size() * 2, 4096)));
        const ssize_t got = ::read(fd, contents.data() + filled, contents.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fileError("cannot read", path, errno);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    contents.resize(filled);
    return contents;
}

template <typename Container>
Result<Container> readGuarded(const std::filesystem::path& path, GuardedRead limits) {
    auto file = openRegular(path, limits.finalLink);
    if (!file) return file.error();
    const auto tooLarge = [&] {
        return commonError(
            "cannot read " + quoted(path) + ": larger than " + std::to_string(limits.maximumBytes) + " bytes", EFBIG);
    };
    // Refuses by the reported size before any buffer is allocated.
    if (file->size > limits.maximumBytes) return tooLarge();
    // The file may grow while it is read: one byte past the limit is enough to tell.
    auto contents = readUpTo<Container>(path, file->descriptor.get(), limits.maximumBytes + 1, file->size);
    if (!contents) return contents.error();
    if (contents->size() > limits.maximumBytes) return tooLarge();
    return contents;
}

}  // namespace

Result<std::vector<std::uint8_t>> readGuardedFile(const std::filesystem::path& path, GuardedRead limits) {
    return readGuarded<std::vector<std::uint8_t>>(path, limits);
}

Result<std::string> readGuardedTextFile(const std::filesystem::path& path, GuardedRead limits) {
    return readGuarded<std::string>(path, limits);
}

Result<std::vector<std::uint8_t>> readGuardedPrefix(const std::filesystem::path& path, std::size_t count,
                                                    FinalLink finalLink) {
    auto file = openRegular(path, finalLink);
    if (!file) return file.error();
    return readUpTo<std::vector<std::uint8_t>>(path, file->descriptor.get(), count, file->size);
}

Result<void> checkGuardedFile(const std::filesystem::path& path, FinalLink finalLink) {
    auto file = openRegular(path, finalLink);
    if (!file) return file.error();
    return {};
}

Result<void> writeFileInPlace(const std::filesystem::path& path, std::string_view text, unsigned mode) {
    int fd;
    do {
        // No O_TRUNC here: the file may turn out to be shared through another hard link, and its
        // data must still be whole then. O_NONBLOCK makes a FIFO without a reader fail at once.
        fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    bool replace = false;
    if (fd < 0) {
        // With O_NOFOLLOW, a symbolic link as the last component gives ELOOP. ENOENT needs no
        // removal and goes straight to creation.
        if (errno == ELOOP) {
            replace = true;
        } else if (errno != ENOENT) {
            return fileError("cannot write", path, errno);
        }
    } else {
        struct stat status {};
        const bool inspected = ::fstat(fd, &status) == 0;
        // Saved before ::close, which may overwrite errno.
        const int error = inspected ? EINVAL : errno;
        if (!inspected || !S_ISREG(status.st_mode)) {
            ::close(fd);
            return fileError("cannot write", path, error);
        }
        if (status.st_nlink > 1) {
            ::close(fd);
            fd = -1;
            replace = true;
        }
    }
    // unlink removes the name only, so a link's target or the other hard links keep their data. If
    // the name has vanished meanwhile, creation can go ahead.
    if (replace && ::unlink(path.c_str()) != 0 && errno != ENOENT) return fileError("cannot replace", path, errno);
    if (fd < 0) {
        do {
            // O_EXCL makes this fail with EEXIST if something has taken the name since, instead of
            // opening it. The process umask still applies to mode.
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return fileError("cannot create", path, errno);
    }
    FileDescriptor file(fd);
    // Empties a file that was already there, so a shorter text leaves no old tail behind.
    if (::ftruncate(fd, 0) != 0) return fileError("cannot write", path, errno);
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fileError("cannot write", path, errno);
        }
        // A write may take only part: if 4096 of 10000 bytes go out, the next turn offers the
        // remaining 5904.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace orvane
