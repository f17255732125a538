#pragma once
// Memory for picture pixels. A display-sized picture is several megabytes written once, and
// under virtualisation every fresh 4 KiB page costs a trip through the hypervisor: pictures of
// a megabyte or more are therefore mapped in 2 MiB steps on a 2 MiB boundary and offered to the
// kernel for transparent huge pages, which fault in once per 2 MiB. A few such runs given back
// are kept for the next picture of their length, whose pages then need no faulting at all (see
// PixelMemory.cpp for the bounds). Smaller pictures come from the ordinary heap. Pixels start
// undefined: every picture is filled or decoded over at once, so a kept run is never cleared.

#include <cstddef>
#include <cstdint>
#include <new>

namespace orvane::platform::graphics {

namespace PixelMemory {

// Whole 2 MiB pages, a kept run of the same length when there is one; nothing when the kernel
// has none to give. Thread-safe.
void* mapLarge(std::size_t bytes) noexcept;
// Whole 2 MiB pages freshly mapped, so they read as zero (never a kept run, which holds an
// earlier picture): for buffers whose owner may leave parts unwritten, such as decoder frames.
void* mapLargeZeroed(std::size_t bytes) noexcept;
// Kept for the next mapLarge of its length while the bounds allow, otherwise unmapped.
void unmapLarge(void* memory, std::size_t bytes) noexcept;
inline constexpr std::size_t largeThreshold = std::size_t{1} << 20;

}  // namespace PixelMemory

template <typename T>
struct PixelAllocator {
    using value_type = T;

    PixelAllocator() = default;
    template <typename U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes >= PixelMemory::largeThreshold) {
            if (void* memory = PixelMemory::mapLarge(bytes)) return static_cast<T*>(memory);
            throw std::bad_alloc();
        }
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* memory, std::size_t count) noexcept {
        const std::size_t bytes = count * sizeof(T);
        if (bytes >= PixelMemory::largeThreshold) return PixelMemory::unmapLarge(memory, bytes);
        ::operator delete(memory);
    }
    // Growing a pixel vector leaves the new pixels as they come: the picture's owner writes them.
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }

    template <typename U>
    friend bool operator==(const PixelAllocator&, const PixelAllocator<U>&) noexcept {
        return true;
    }
};

}  // namespace orvane::platform::graphics
