#pragma once
// Bytes of one connection in pages of their own, which the system hands out untouched: a
// page costs memory only once a byte is written to it, so room reserved ahead of the bytes
// costs nothing. The buffer hands its pages back to the system the moment it is released or
// destroyed: the heap would keep a freed large block for its own later use.

#include <cstddef>
#include <cstdint>

namespace orvane::platform::wallpaperkit {

class FrameBuffer {
public:
    FrameBuffer() = default;
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;
    FrameBuffer(FrameBuffer&& other) noexcept;
    FrameBuffer& operator=(FrameBuffer&& other) noexcept;
    ~FrameBuffer() { release(); }

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

    // Makes room for at least `capacity` bytes in all, keeping the first size() bytes (their
    // pages move along, uncopied, except under the thread sanitizer); false when the system has no memory to give (the buffer is then unchanged).
    bool reserve(std::size_t capacity);
    // Within capacity().
    void resize(std::size_t size);
    // Makes the pages of bytes [from, to) of the capacity in one go, ahead of a write that
    // would fault them in one at a time (which costs about twice as much); only advice.
    void populate(std::size_t from, std::size_t to);
    // Drops the first `count` bytes, moving the rest to the front.
    void erasePrefix(std::size_t count);
    // Gives every page back.
    void release();

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace orvane::platform::wallpaperkit
