#include "common/HeapTuning.h"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace orvane {

namespace {

// Blocks up to this size come from the heap once keepFreeHeapForReuse ran; larger ones get
// mappings of their own, as glibc gives every block from 128 KiB by default.
constexpr std::size_t kLargestHeapBlock = std::size_t{32} << 20;
// The free top of the heap the heap keeps before giving it back by itself.
constexpr std::size_t kKeptHeapTop = std::size_t{64} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

std::atomic<bool> keepsFreeHeap{false};

}  // namespace

void tuneHeapForLargeTrees() {
#ifdef M_MXFAST
    ::mallopt(M_MXFAST, 0);
#endif
}

void keepFreeHeapForReuse() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    if (::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestHeapBlock)) == 1 &&
        ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptHeapTop)) == 1)
        keepsFreeHeap = true;
#endif
}

void prepareThreadHeap(std::size_t bytes) {
    if (!keepsFreeHeap || bytes == 0 || bytes > kLargestHeapBlock) return;
    void* block = std::malloc(bytes);
    if (!block) return;
    // The whole huge pages inside the block; the rest of it faults in as it is used.
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kHugePage - 1);
    if (end > start) {
        // Only advice: without it the pages fault in as the thread uses them.
        (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
        (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#endif
    }
    std::free(block);
}

void returnFreeHeapToSystem() { ::malloc_trim(0); }

}  // namespace orvane
