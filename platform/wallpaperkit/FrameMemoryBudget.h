#pragma once
// How many bytes all connections of the process together may hold beyond a small allowance
// each: partial frames still arriving, and replies queued for a peer that does not read
// them. Every connection may keep its allowance without asking, so the small frames of
// the real host always get through; what goes beyond comes out of one shared budget, and
// a connection the budget cannot serve is closed instead of growing the process.

#include <atomic>
#include <cstddef>

namespace orvane::platform::wallpaperkit {

class FrameMemoryBudget {
public:
    // What each connection may hold in each direction without drawing on the budget.
    static constexpr std::size_t kAllowancePerConnection = 64u * 1024u;
    // Four frames of the largest size at once.
    static constexpr std::size_t kSharedLimit = 64u * 1024u * 1024u;

    explicit FrameMemoryBudget(std::size_t limit) : limit_(limit) {}
    FrameMemoryBudget(const FrameMemoryBudget&) = delete;
    FrameMemoryBudget& operator=(const FrameMemoryBudget&) = delete;

    // The budget of every connection of the process.
    static FrameMemoryBudget& shared();

    // False, and nothing taken, when `bytes` more would go past the limit.
    bool reserve(std::size_t bytes);
    void release(std::size_t bytes);

    std::size_t used() const { return used_.load(std::memory_order_relaxed); }
    std::size_t limit() const { return limit_; }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// The part of a connection's holding that the budget pays for, kept in step with the
// holding: each change reserves or releases the difference.
class BudgetedBytes {
public:
    explicit BudgetedBytes(FrameMemoryBudget& budget) : budget_(&budget) {}
    BudgetedBytes(const BudgetedBytes&) = delete;
    BudgetedBytes& operator=(const BudgetedBytes&) = delete;
    ~BudgetedBytes() { update(0); }

    // False, and the charge unchanged, when the budget cannot pay for `held` bytes.
    bool update(std::size_t held);

private:
    FrameMemoryBudget* budget_;
    std::size_t charged_ = 0;
};

}  // namespace orvane::platform::wallpaperkit
