/*
 * Holds the lock as an open file descriptor: acquiring opens and locks the file, moving hands the
 * descriptor on, and destruction unlocks and closes it. A descriptor of -1 marks a moved-from
 * object that has nothing to release.
 */
#include "host/runtime/StoreLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "host/runtime/HostError.h"

namespace orvane::host {

Result<StoreLock> StoreLock::acquire(const std::filesystem::path& lockFile) {
    std::error_code error;
    std::filesystem::create_directories(lockFile.parent_path(), error);
    if (error) return commonError("cannot create the folder " + lockFile.parent_path().string() + ": " + error.message(),
                                  error.value());
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return HostError::failure("无法获取动态锁屏配置锁");
    // LOCK_NB makes a held lock fail at once instead of blocking; only a call interrupted by a
    // signal is repeated.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        // EWOULDBLOCK is the usual answer; any other refusal also means this run may not edit.
        return HostError::failure("另一个壁纸操作正在进行，请稍后重试");
    }
    return StoreLock(fd);
}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is given up before the other is taken over; overwriting the
        // descriptor would leave it open and locked.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

StoreLock::~StoreLock() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

}  // namespace orvane::host
