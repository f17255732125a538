#include "platform/graphics/PixelMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace orvane::platform::graphics::PixelMemory {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t roundedUp(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

void* mapFresh(std::size_t length) noexcept {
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

// Runs given back, kept for the next picture of the same rounded length. Pictures come and go
// in sizes of their displays (a still per new surface, a copy per snapshot), so the next one
// usually finds its predecessor's pages already there instead of faulting in fresh ones, which
// under virtualisation is the larger part of making a picture.
class SpareRuns {
public:
    void* take(std::size_t length) {
        std::lock_guard lock(mutex_);
        // The latest given back first: its pages are the likeliest still to be in the caches.
        for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
            if (run->length != length) continue;
            void* memory = run->memory;
            keptBytes_ -= length;
            runs_.erase(std::next(run).base());
            return memory;
        }
        return nullptr;
    }

    // False when the run is not kept; the caller then unmaps it.
    bool keep(void* memory, std::size_t length) {
        std::vector<Run> released;
        {
            std::lock_guard lock(mutex_);
            if (length > kMaxKeptBytes) return false;
            // The oldest make room.
            while (!runs_.empty() && (runs_.size() >= kMaxRuns || keptBytes_ + length > kMaxKeptBytes)) {
                released.push_back(runs_.front());
                keptBytes_ -= runs_.front().length;
                runs_.erase(runs_.begin());
            }
            runs_.push_back({memory, length});
            keptBytes_ += length;
        }
        for (const Run& run : released) ::munmap(run.memory, run.length);
        return true;
    }

private:
    // Bounds of what an idle process holds on to: one picture of a 4K display, or a few of
    // smaller ones.
    static constexpr std::size_t kMaxRuns = 4;
    static constexpr std::size_t kMaxKeptBytes = std::size_t{40} << 20;

    struct Run {
        void* memory;
        std::size_t length;
    };
    std::mutex mutex_;
    std::vector<Run> runs_;  // guarded by mutex_, oldest first
    std::size_t keptBytes_ = 0;  // guarded by mutex_
};

SpareRuns& spareRuns() {
    // Deliberately leaked: pictures may be freed while static objects are destroyed.
    static auto* const spares = new SpareRuns();
    return *spares;
}

}  // namespace

void* mapLarge(std::size_t bytes) noexcept {
    const std::size_t length = roundedUp(bytes);
    if (void* kept = spareRuns().take(length)) return kept;
    return mapFresh(length);
}

void* mapLargeZeroed(std::size_t bytes) noexcept { return mapFresh(roundedUp(bytes)); }

void unmapLarge(void* memory, std::size_t bytes) noexcept {
    const std::size_t length = roundedUp(bytes);
    if (!spareRuns().keep(memory, length)) ::munmap(memory, length);
}

}  // namespace orvane::platform::graphics::PixelMemory
