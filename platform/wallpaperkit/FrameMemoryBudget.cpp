/*
 * Counts bytes against a limit in one atomic counter, to which each BudgetedBytes charges only
 * what its holding has above the allowance.
 */
#include "platform/wallpaperkit/FrameMemoryBudget.h"

namespace orvane::platform::wallpaperkit {

FrameMemoryBudget& FrameMemoryBudget::shared() {
    static FrameMemoryBudget* const instance = new FrameMemoryBudget(kSharedLimit);
    return *instance;
}

bool FrameMemoryBudget::reserve(std::size_t bytes) {
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
        // Subtracting from the limit keeps a huge `bytes` from wrapping the sum. A failed exchange
        // reloads `used`, so this check runs again on the new value.
        if (bytes > limit_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

void FrameMemoryBudget::release(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

bool BudgetedBytes::update(std::size_t held) {
    // Holding 100 KiB gives a charge of 36 KiB; 64 KiB or less gives 0.
    const std::size_t wanted =
        held > FrameMemoryBudget::kAllowancePerConnection ? held - FrameMemoryBudget::kAllowancePerConnection : 0;
    if (wanted > charged_) {
        if (!budget_->reserve(wanted - charged_)) return false;
    } else if (wanted < charged_) {
        budget_->release(charged_ - wanted);
    }
    charged_ = wanted;
    return true;
}

}  // namespace orvane::platform::wallpaperkit
