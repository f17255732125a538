#include "platform/graphics/SharedSurface.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace orvane::platform::graphics {
namespace {

constexpr std::uint32_t surfaceMagic = 0x5356524F;  // "ORVS" in memory order
constexpr std::uint32_t surfaceVersion = 1;
constexpr std::uint32_t formatBgra = 0x41524742;  // "BGRA" in memory order
// The pixels start on their own page.
constexpr std::size_t pixelsOffset = 4096;

// The start of the memory, as both sides read it. The frame counter is the number of the last
// published frame; frame n lies in buffer n % 2. `writing` is the number of the frame being drawn
// (equal to `published` when no one draws), set before any pixel of it is written.
struct Header {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bytesPerRow;
    std::uint32_t pixelFormat;
    std::atomic<std::uint64_t> published;
    std::atomic<std::uint64_t> writing;
};
// A larger header would overlap the first buffer, and drawing would overwrite the counters.
static_assert(sizeof(Header) <= pixelsOffset);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the counters live in memory shared between processes");

Error surfaceError(const std::string& what) { return Error{"SharedSurface", 1, what}; }
Error systemError(const std::string& what) { return surfaceError(what + ": " + std::strerror(errno)); }

std::size_t bufferBytes(std::size_t bytesPerRow, int height) { return bytesPerRow * static_cast<std::size_t>(height); }

#if defined(__SANITIZE_THREAD__)
#define ORVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVANE_THREAD_SANITIZER 1
#endif
#endif

// The fences of the frame counters: the writer's keeps its pixel writes after `writing`, the
// reader's keeps its pixel reads before its second look at `writing`. The thread sanitizer
// cannot follow fences; its builds order the counters themselves instead, which it does see.
void fenceAfterWriting() {
#ifndef ORVANE_THREAD_SANITIZER
    std::atomic_thread_fence(std::memory_order_release);
#endif
}
void fenceBeforeRecheck() {
#ifndef ORVANE_THREAD_SANITIZER
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
}
#ifdef ORVANE_THREAD_SANITIZER
constexpr auto counterOrder = std::memory_order_seq_cst;
#else
constexpr auto counterOrder = std::memory_order_relaxed;
#endif

void fillOpaqueBlack(const PixelRegion& target) {
    const std::uint8_t black[4] = {0, 0, 0, 255};
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, black, sizeof pixel);
    for (int y = 0; y < target.size.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(target.row(y));
        std::fill_n(row, target.size.width, pixel);
    }
}

// Makes the pages of a run of a writable shared mapping, on whole pages around it.
void populate(std::uint8_t* memory, std::size_t length) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(memory) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(memory) + length;
#ifdef MADV_POPULATE_WRITE
    (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)end;
#endif
}

}  // namespace

struct SharedSurface::Mapping {
    ~Mapping() {
        if (memory) munmap(memory, length);
    }
    Header& header() const { return *static_cast<Header*>(memory); }
    // Fills the buffer of `frame` with rows of bytesPerRow through the descriptor rather than
    // the mapping: the kernel fills the new pages as it makes them, instead of taking a page
    // fault for each one of them first.
    bool writeThroughDescriptor(std::uint64_t frame, const std::uint8_t* pixels) const {
        const std::size_t length = bufferBytes(bytesPerRow, size.height);
        const off_t at = static_cast<off_t>(buffer(frame) - static_cast<std::uint8_t*>(memory));
        for (std::size_t done = 0; done < length;) {
            const ssize_t wrote = pwrite(descriptor.get(), pixels + done, length - done, at + static_cast<off_t>(done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    }
    std::uint8_t* buffer(std::uint64_t frame) const {
        return static_cast<std::uint8_t*>(memory) + pixelsOffset + (frame % 2) * bufferBytes(bytesPerRow, size.height);
    }

    FileDescriptor descriptor;
    void* memory = nullptr;
    std::size_t length = 0;
    // Read once from the header when mapped; what a peer writes later cannot change them.
    PixelSize size;
    std::size_t bytesPerRow = 0;
    bool writable = false;
    std::mutex writer;
    // Buffers a writer has begun to draw (guarded by writer). Readers only ever read drawn
    // ones: frame 0 has no buffer of its own.
    std::array<bool, 2> drawn{false, false};
    // Buffers whose pages are all made: drawn, or written ahead (guarded by writer).
    std::array<bool, 2> made{false, false};
    // Writers waiting for `writer`.
    std::atomic<int> writersWaiting{0};
};

SharedSurface::SharedSurface(std::unique_ptr<Mapping> mapping) : mapping_(std::move(mapping)) {}
SharedSurface::~SharedSurface() = default;

Result<std::unique_ptr<SharedSurface::Mapping>> SharedSurface::allocate(PixelSize size) {
    if (size.empty() || size.width > maximumSide || size.height > maximumSide) {
        return surfaceError("a surface needs sides from 1 to " + std::to_string(maximumSide) + " pixels");
    }
    auto mapping = std::make_unique<Mapping>();
    mapping->size = size;
    mapping->bytesPerRow = static_cast<std::size_t>(size.width) * 4;
    mapping->length = pixelsOffset + 2 * bufferBytes(mapping->bytesPerRow, size.height);
    mapping->writable = true;
    mapping->descriptor.reset(memfd_create("orvane-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!mapping->descriptor) return systemError("cannot make a surface");
    if (ftruncate(mapping->descriptor.get(), static_cast<off_t>(mapping->length)) != 0) return systemError("cannot size a surface");
    // A reader may trust the size: nobody can shrink the memory under its mapping.
    if (fcntl(mapping->descriptor.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        return systemError("cannot seal a surface");
    }
    // Nothing is populated: a buffer's pages are made when it is first drawn (or, for a
    // picture written through the descriptor, by the kernel as it fills them).
    mapping->memory = mmap(nullptr, mapping->length, PROT_READ | PROT_WRITE, MAP_SHARED, mapping->descriptor.get(), 0);
    if (mapping->memory == MAP_FAILED) {
        mapping->memory = nullptr;
        return systemError("cannot map a surface");
    }
    new (mapping->memory) Header{surfaceMagic,
                                surfaceVersion,
                                static_cast<std::uint32_t>(size.width),
                                static_cast<std::uint32_t>(size.height),
                                static_cast<std::uint32_t>(mapping->bytesPerRow),
                                formatBgra,
                                {0},
                                {0}};
    return mapping;
}

Result<std::shared_ptr<SharedSurface>> SharedSurface::create(PixelSize size) {
    auto mapping = allocate(size);
    if (!mapping) return mapping.error();
    return std::shared_ptr<SharedSurface>(new SharedSurface(std::move(*mapping)));
}

Result<std::shared_ptr<SharedSurface>> SharedSurface::create(const Image& picture) {
    if (picture.stride() != static_cast<std::size_t>(picture.width()) * Image::bytesPerPixel)
        return surfaceError("a picture with padded rows cannot fill a surface");
    auto mapping = allocate(picture.size());
    if (!mapping) return mapping.error();
    Mapping& made = **mapping;
    if (!made.writeThroughDescriptor(1, picture.pixels())) return systemError("cannot fill a surface");
    made.drawn[1] = true;
    made.header().writing.store(1, counterOrder);
    made.header().published.store(1, std::memory_order_release);
    return std::shared_ptr<SharedSurface>(new SharedSurface(std::move(*mapping)));
}

Result<std::shared_ptr<SharedSurface>> SharedSurface::map(const FileDescriptor& descriptor) {
    if (!descriptor) return surfaceError("no surface descriptor");
    struct stat status {};
    if (fstat(descriptor.get(), &status) != 0) return systemError("cannot look at a surface");
    const int seals = fcntl(descriptor.get(), F_GET_SEALS);
    // Reading pages cut off by a truncation would raise SIGBUS. A descriptor that does not support
    // seals makes the query fail and is refused here as well.
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) return surfaceError("the surface's memory could shrink under its readers");
    const auto fileSize = static_cast<std::size_t>(status.st_size);
    // Checked before mapping, since the header is read from the mapping before the full size is
    // known.
    if (fileSize < pixelsOffset) return surfaceError("the surface is too small for its header");

    auto mapping = std::make_unique<Mapping>();
    // The mapping keeps a duplicate, so the caller may close the descriptor it passed in.
    mapping->descriptor = descriptor.duplicate();
    if (!mapping->descriptor) return systemError("cannot keep the surface descriptor");
    mapping->length = fileSize;
    mapping->memory = mmap(nullptr, fileSize, PROT_READ, MAP_SHARED, mapping->descriptor.get(), 0);
    if (mapping->memory == MAP_FAILED) {
        mapping->memory = nullptr;
        return systemError("cannot map the surface");
    }
    const Header& header = mapping->header();
    const std::uint32_t width = header.width;
    const std::uint32_t height = header.height;
    const std::uint32_t bytesPerRow = header.bytesPerRow;
    if (header.magic != surfaceMagic || header.version != surfaceVersion || header.pixelFormat != formatBgra) {
        return surfaceError("not a surface of this kind");
    }
    // Rows may be longer than their pixels: for a width of 100, 400 and 448 bytes a row pass and
    // 396 does not.
    if (width == 0 || height == 0 || width > maximumSide || height > maximumSide || bytesPerRow < width * 4 ||
        bytesPerRow > static_cast<std::uint32_t>(maximumSide) * 8) {
        return surfaceError("the surface's header describes no sensible picture");
    }
    mapping->size = {static_cast<int>(width), static_cast<int>(height)};
    mapping->bytesPerRow = bytesPerRow;
    // Both buffers must lie within the file, or a copy would read past the mapping. A file larger
    // than needed is accepted.
    if (pixelsOffset + 2 * bufferBytes(bytesPerRow, mapping->size.height) > fileSize) {
        return surfaceError("the surface is smaller than its header says");
    }
    return std::shared_ptr<SharedSurface>(new SharedSurface(std::move(mapping)));
}

PixelSize SharedSurface::size() const { return mapping_->size; }
std::size_t SharedSurface::bytesPerRow() const { return mapping_->bytesPerRow; }
const FileDescriptor& SharedSurface::descriptor() const { return mapping_->descriptor; }
bool SharedSurface::isWritable() const { return mapping_->writable; }
// The acquire pairs with the release in publish(): whoever sees a frame's number also sees the
// pixels written before it.
std::uint64_t SharedSurface::frameCounter() const { return mapping_->header().published.load(std::memory_order_acquire); }

SharedSurface::WriteAccess SharedSurface::beginWriting() {
    if (!mapping_->writable) throw std::logic_error("a mapped surface is read only");
    // A mutex is not fair: the page writing (touchNextBuffer) would take it again and again
    // before a writer waiting for it woke up. It sees this and stops.
    mapping_->writersWaiting.fetch_add(1, std::memory_order_relaxed);
    mapping_->writer.lock();
    mapping_->writersWaiting.fetch_sub(1, std::memory_order_relaxed);
    Header& header = mapping_->header();
    const std::uint64_t next = header.published.load(std::memory_order_relaxed) + 1;
    header.writing.store(next, counterOrder);
    // Readers that see a pixel of the new frame see `writing` first.
    fenceAfterWriting();
    const std::size_t buffer = next % 2;
    const bool throughDescriptor = !mapping_->made[buffer] && !mapping_->drawn[buffer];
    mapping_->drawn[buffer] = true;
    if (throughDescriptor) {
        try {
            Image picture = Image::uninitialized(mapping_->size);
            if (picture.stride() == mapping_->bytesPerRow) {
                const PixelRegion region{picture.pixels(), picture.stride(), mapping_->size};
                return WriteAccess(this, region, std::move(picture));
            }
        } catch (const std::bad_alloc&) {
            // Drawn into the mapping after all.
        }
    }
    // Drawing all of the buffer makes its pages.
    mapping_->made[buffer] = true;
    return WriteAccess(this, {mapping_->buffer(next), mapping_->bytesPerRow, mapping_->size});
}

bool SharedSurface::touchNextBuffer() {
    if (!mapping_->writable) return false;
    Mapping& mapping = *mapping_;
    const std::size_t length = bufferBytes(mapping.bytesPerRow, mapping.size.height);
    std::size_t buffer = 0;
    {
        std::lock_guard lock(mapping.writer);
        // A buffer a writer drew is made, and may be on show.
        for (std::size_t each : {0u, 1u})
            if (mapping.drawn[each]) mapping.made[each] = true;
        // The buffer of the next frame first.
        buffer = static_cast<std::size_t>((mapping.header().published.load(std::memory_order_relaxed) + 1) % 2);
        if (mapping.made[buffer]) buffer = 1 - buffer;
        if (mapping.made[buffer]) return false;
    }
    // The kernel makes the pages in one go first, far faster than a fault for each page (only
    // advice: without it the writes below make them). Their contents do not change, so a writer
    // may come meanwhile.
    populate(mapping.buffer(buffer), length);
    // A slice at a time, so that a writer coming meanwhile waits for one slice at most; then
    // the writing stops, as the writer draws into this very buffer.
    constexpr std::size_t kSlice = std::size_t{256} << 10;
    bool whole = true;
    for (std::size_t at = 0; at < length && whole; at += kSlice) {
        whole = mapping.writersWaiting.load(std::memory_order_relaxed) == 0;
        if (!whole) break;
        std::lock_guard lock(mapping.writer);
        whole = !mapping.drawn[buffer];
        if (whole) std::memset(mapping.buffer(buffer) + at, 0, std::min(kSlice, length - at));
    }
    std::lock_guard lock(mapping.writer);
    if (whole || mapping.drawn[buffer]) mapping.made[buffer] = true;
    return !mapping.made[0] || !mapping.made[1];
}

SharedSurface::WriteAccess::WriteAccess(WriteAccess&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)), region_(other.region_), picture_(std::move(other.picture_)) {}

// An access dropped without publish(), for instance by an exception while drawing, is published
// here with whatever has been drawn, which also frees the writer mutex.
SharedSurface::WriteAccess::~WriteAccess() { publish(); }

std::uint64_t SharedSurface::WriteAccess::publish() {
    if (!surface_) return 0;
    Mapping& mapping = *surface_->mapping_;
    Header& header = mapping.header();
    const std::uint64_t frame = header.writing.load(std::memory_order_relaxed);
    if (picture_ && !mapping.writeThroughDescriptor(frame, picture_->pixels())) {
        for (int y = 0; y < mapping.size.height; ++y) {
            std::memcpy(mapping.buffer(frame) + static_cast<std::size_t>(y) * mapping.bytesPerRow, picture_->row(y),
                        static_cast<std::size_t>(mapping.size.width) * 4);
        }
    }
    picture_.reset();
    header.published.store(frame, std::memory_order_release);
    surface_ = nullptr;
    mapping.writer.unlock();
    return frame;
}

Result<Image> SharedSurface::copyLatestFrame(std::uint64_t* frameNumber) const {
    // Every pixel is copied over, so the picture is not filled first.
    Image image = Image::uninitialized(mapping_->size);
    auto copied = copyLatestFrameInto({image.pixels(), image.stride(), image.size()}, frameNumber);
    if (!copied) return copied.error();
    return image;
}

Result<void> SharedSurface::copyLatestFrameInto(const PixelRegion& target, std::uint64_t* frameNumber) const {
    const Mapping& mapping = *mapping_;
    if (target.size != mapping.size || target.pixels == nullptr) return surfaceError("the copy's target is not the surface's size");
    const Header& header = mapping.header();
    const std::size_t rowBytes = static_cast<std::size_t>(mapping.size.width) * 4;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint64_t frame = header.published.load(std::memory_order_acquire);
        if (frame == 0) {
            // The black of a new surface, whose buffer holds nothing.
            fillOpaqueBlack(target);
            if (frameNumber) *frameNumber = 0;
            return {};
        }
        const std::uint8_t* pixels = mapping.buffer(frame);
        for (int y = 0; y < mapping.size.height; ++y) {
            std::memcpy(target.row(y), pixels + static_cast<std::size_t>(y) * mapping.bytesPerRow, rowBytes);
        }
        fenceBeforeRecheck();
        // A writer that began frame + 2 reuses the buffer just copied: copy again.
        if (header.writing.load(counterOrder) < frame + 2) {
            if (frameNumber) *frameNumber = frame;
            return {};
        }
    }
    return surfaceError("the surface changed during every copy");
}

}  // namespace orvane::platform::graphics
