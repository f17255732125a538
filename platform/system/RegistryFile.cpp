/*
 * Loads a property-list dictionary and changes it under a lock that other processes honour too. A
 * change makes the folder, takes an exclusive flock on a separate lock file, then loads, edits and
 * writes before closing the lock. The lock lives beside the data because replacing the data file
 * swaps the inode that a lock on it would belong to.
 */
#include "platform/system/RegistryFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/PlistFile.h"

namespace orvane::platform::system {

// A registry that is not there yet is empty; a damaged one is refused rather than replaced, as
// it lists what other programs registered.
Result<plist::Dictionary> RegistryFile::load() const {
    return plist::readDictionaryFile(file_, {.missing = plist::DictionaryFilePolicy::Missing::readsAsEmpty});
}

// The edit must not call change on the same registry: each call opens its own descriptor, so the
// inner flock would wait for the outer one without end.
Result<void> RegistryFile::change(const std::function<Result<void>(plist::Dictionary&)>& edit) const {
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) return commonError("cannot create " + file_.parent_path().string() + ": " + error.message());
    const auto lockPath = file_.parent_path() / (file_.filename().string() + ".lock");
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return commonError("cannot open " + lockPath.string() + ": " + std::strerror(errno));
    while (::flock(lock, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Saved first, since close may overwrite errno.
        const int failure = errno;
        ::close(lock);
        return commonError("cannot lock " + lockPath.string() + ": " + std::strerror(failure));
    }
    Result<void> outcome = [&]() -> Result<void> {
        auto contents = load();
        if (!contents) return contents.error();
        // A failed edit returns before the write, so the file on disk stays as it was.
        if (auto edited = edit(*contents); !edited) return edited;
        return plist::writeDictionaryFile(file_, *contents, {.mode = 0600});
    }();
    ::close(lock);
    return outcome;
}

}  // namespace orvane::platform::system
