#include "platform/graphics/PixelMemory.h"

#include <sys/mman.h>

namespace orvane::platform::graphics::PixelMemory {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t roundedUp(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* mapLarge(std::size_t bytes) noexcept {
    const std::size_t length = roundedUp(bytes);
    // One huge page more than needed, so that a 2 MiB boundary falls inside; the ends beyond the
    // aligned run go back at once.
    void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t end = start + length + kHugePage;
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    void* memory = reinterpret_cast<void*>(aligned);
    // Only advice: without transparent huge pages the run faults in page by page as before.
    (void)::madvise(memory, length, MADV_HUGEPAGE);
    return memory;
}

void unmapLarge(void* memory, std::size_t bytes) noexcept { ::munmap(memory, roundedUp(bytes)); }

}  // namespace orvane::platform::graphics::PixelMemory
