/*
 * Only reset() calls ::close: the destructor and move assignment both go through it, so a
 * descriptor moved between owners is closed once, by the last.
 */
#include "common/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace orvane {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

FileDescriptor::~FileDescriptor() { reset(); }

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

FileDescriptor FileDescriptor::duplicate() const {
    if (fd_ < 0) return FileDescriptor();
    return FileDescriptor(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
}

}  // namespace orvane
