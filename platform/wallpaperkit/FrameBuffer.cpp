#include "platform/wallpaperkit/FrameBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvane::platform::wallpaperkit {

namespace {

// The thread sanitizer does not follow pages that move with their mapping (it slows to a
// crawl on such a buffer), so under it the buffer grows by copying into a new mapping.
#if defined(__SANITIZE_THREAD__)
constexpr bool kPagesMove = false;
#else
constexpr bool kPagesMove = true;
#endif

// Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192 and 4096 stays 4096.
std::size_t pageRounded(std::size_t bytes) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

FrameBuffer::FrameBuffer(FrameBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FrameBuffer& FrameBuffer::operator=(FrameBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

bool FrameBuffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    const std::size_t length = pageRounded(capacity);
    if (data_ && kPagesMove) {
        // The pages already written move with the mapping, unchanged: nothing is copied, and
        // the bytes do not land on fresh pages, which cost far more to touch than to keep.
        void* moved = ::mremap(data_, capacity_, length, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) return false;
        data_ = static_cast<std::uint8_t*>(moved);
        capacity_ = length;
        return true;
    }
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    if (size_ > 0) std::memcpy(mapped, data_, size_);
    if (data_) ::munmap(data_, capacity_);
    data_ = static_cast<std::uint8_t*>(mapped);
    capacity_ = length;
    return true;
}

// A size beyond the capacity is cut to it without an error.
void FrameBuffer::resize(std::size_t size) { size_ = size <= capacity_ ? size : capacity_; }

void FrameBuffer::populate(std::size_t from, std::size_t to) {
#ifdef MADV_POPULATE_WRITE
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    from = from / page * page;
    to = std::min(pageRounded(to), capacity_);
    if (data_ && from < to) (void)::madvise(data_ + from, to - from, MADV_POPULATE_WRITE);
#else
    (void)from;
    (void)to;
#endif
}

void FrameBuffer::erasePrefix(std::size_t count) {
    if (count >= size_) {
        size_ = 0;
        return;
    }
    // Source and target may overlap, which memcpy does not allow.
    std::memmove(data_, data_ + count, size_ - count);
    size_ -= count;
}

void FrameBuffer::release() {
    if (data_) ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

}  // namespace orvane::platform::wallpaperkit
