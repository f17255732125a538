#pragma once
// A picture in shared memory that another process maps: a memfd holding a small header (width,
// height, bytes per row, pixel format BGRA and a frame counter) and two pixel buffers. A writer
// draws into the buffer readers are not shown and publishes it as the next frame, so a reader
// never sees a half-drawn frame: it copies the latest published buffer and copies again when a
// writer overtook the copy.
//
// Frame 0, the picture of a new surface, is opaque black by definition: its buffer is never
// painted, and readers make the black picture instead of copying it. A display-sized buffer is
// thousands of fresh pages, and a surface's first real frame should be the first to pay for
// them: written through the descriptor unless they were made ahead (see WriteAccess).
//
// One writer at a time (the process that made the surface); any number of readers, in this
// process or others that received the descriptor. Readers map the memory read-only and check
// the header against the file's size: a surface from another process is not trusted.

#include "common/FileDescriptor.h"
#include "common/Result.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/PixelRegion.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace orvane::platform::graphics {

class SharedSurface {
public:
    // Sides up to this many pixels; a larger picture is refused.
    static constexpr int maximumSide = 16384;

    // A new surface of `size` (both sides positive) showing opaque black (frame 0). Its pages
    // are made as a writer first draws them.
    static Result<std::shared_ptr<SharedSurface>> create(PixelSize size);
    // A new surface of the picture's size whose first frame (frame counter 1) is the picture, for
    // a picture that is all the surface will ever show, such as a snapshot: the other buffer is
    // left unpainted (all zero) until a writer draws the whole of it. Only for a picture
    // without row padding.
    static Result<std::shared_ptr<SharedSurface>> create(const Image& picture);
    // Maps a surface another process (or this one) made, for reading.
    static Result<std::shared_ptr<SharedSurface>> map(const FileDescriptor& descriptor);

    ~SharedSurface();
    SharedSurface(const SharedSurface&) = delete;
    SharedSurface& operator=(const SharedSurface&) = delete;

    PixelSize size() const;
    std::size_t bytesPerRow() const;
    // The memfd, for handing to another process (duplicate it to keep your own).
    const FileDescriptor& descriptor() const;
    bool isWritable() const;

    // Frames published so far.
    std::uint64_t frameCounter() const;

    // Exclusive access to the back buffer, published as the next frame when the access ends
    // (publish() or destruction). The buffer holds an older frame: draw all of it. Only on a
    // surface this process created; a second access waits for the first. The first frame drawn
    // into a buffer whose pages are not made yet (see touchNextBuffer) is drawn in a picture of
    // its own and written into the buffer through the descriptor when published: the kernel
    // makes the pages as it fills them, far faster than the faults of drawing into them.
    class WriteAccess {
    public:
        WriteAccess(WriteAccess&& other) noexcept;
        WriteAccess& operator=(WriteAccess&&) = delete;
        ~WriteAccess();

        const PixelRegion& region() const { return region_; }
        std::uint8_t* baseAddress() const { return region_.pixels; }
        std::size_t bytesPerRow() const { return region_.stride; }
        // Publishes now; returns the new frame counter. Later calls do nothing.
        std::uint64_t publish();

    private:
        friend class SharedSurface;
        WriteAccess(SharedSurface* surface, PixelRegion region, std::optional<Image> picture = std::nullopt)
            : surface_(surface), region_(region), picture_(std::move(picture)) {}
        SharedSurface* surface_;
        PixelRegion region_;
        // Where the frame is drawn when it goes into the buffer through the descriptor.
        std::optional<Image> picture_;
    };
    WriteAccess beginWriting();

    // Writes every page of a buffer no writer has drawn yet, once, the buffer of the next frame
    // first, so that a new surface's first frames find their pages made instead of making
    // thousands of them. No reader ever reads such a buffer. Slow (it is all fresh memory): off
    // any path that waits; it stops when a writer comes. True while a buffer is still to be
    // made (call again).
    bool touchNextBuffer();

    // A copy of the latest published frame; with `frameNumber`, which frame it is (0 for the
    // initial black picture). Fails only when writers keep overtaking the copy.
    Result<Image> copyLatestFrame(std::uint64_t* frameNumber = nullptr) const;
    // The same into memory of the caller's, which must have the surface's size.
    Result<void> copyLatestFrameInto(const PixelRegion& target, std::uint64_t* frameNumber = nullptr) const;

    struct Mapping;

private:
    // The sealed, mapped memfd of a new surface with its header; its pixels are all zero.
    static Result<std::unique_ptr<Mapping>> allocate(PixelSize size);
    explicit SharedSurface(std::unique_ptr<Mapping> mapping);
    std::unique_ptr<Mapping> mapping_;
};

}  // namespace orvane::platform::graphics
