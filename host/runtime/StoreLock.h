#pragma once
// The advisory lock that serialises store edits between runs of the host tool: an exclusive
// flock on the lock file, taken without waiting. The file itself is never written, truncated
// or removed, and the kernel drops the lock when the holder dies, so a crashed run never
// leaves the next one locked out.

#include <filesystem>
#include <type_traits>

#include "common/Result.h"
#include "host/runtime/HostLocations.h"

namespace orvane::host {

class StoreLock {
public:
    // Creates the lock file's folder (its error is passed on) and the file (mode 0600); fails
    // with "无法获取动态锁屏配置锁" when the file cannot be opened and with
    // "另一个壁纸操作正在进行，请稍后重试" when another process holds the lock.
    static Result<StoreLock> acquire(const std::filesystem::path& lockFile);

    StoreLock(StoreLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    StoreLock& operator=(StoreLock&& other) noexcept;
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    ~StoreLock();

private:
    explicit StoreLock(int fd) : fd_(fd) {}
    int fd_;
};

// Runs the body while holding the store lock, and passes its value or failure on. The lock is
// released before this returns, whatever the body did.
template <typename Body>
auto withStoreLock(Body&& body, const std::filesystem::path& lock = HostLocations::lockFile())
    -> std::invoke_result_t<Body&> {
    auto held = StoreLock::acquire(lock);
    if (!held) return held.error();
    return body();
}

}  // namespace orvane::host
