// The heap goes back to the system once the extension has been quiet for a moment after
// asking, in virtual time.

#include "AurivexExtension/HeapRelease.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "platform/dispatch/ManualClock.h"

namespace orvane::ext {
namespace {

using namespace std::chrono_literals;
using platform::dispatch::DispatchQueue;
using platform::dispatch::ManualClock;

// Each test drives a HeapRelease on a manual clock and counts how often its callback runs, so time
// passes only through advance(). An ask arms a delayed release, a further ask within the quiet
// period postpones it, and destroying the object cancels it.
constexpr auto kQuiet = HeapRelease::kQuietPeriod;

// The callback captures this, so a Released has to stay where it was built. Declared last, release
// is built after the clock it uses and destroyed first.
struct Released {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    int count = 0;
    std::unique_ptr<HeapRelease> release =
        std::make_unique<HeapRelease>(DispatchQueue("heap-release", clock), [this] { ++count; });
};

TEST(HeapRelease, ARunOfAsksReleasesOnceAQuietPeriodAfterTheLast) {
    Released heap;
    heap.release->releaseWhenQuiet();
    heap.clock->advance(kQuiet - 1ms);
    heap.release->releaseWhenQuiet();
    heap.clock->advance(kQuiet - 1ms);
    // Since the first ask 2 * kQuiet - 2ms have passed, but since the second only kQuiet - 1ms.
    EXPECT_EQ(heap.count, 0) << "the second ask pushed the release back";
    heap.clock->advance(1ms);
    EXPECT_EQ(heap.count, 1);
    heap.clock->advance(10 * kQuiet);
    EXPECT_EQ(heap.count, 1);
}

TEST(HeapRelease, AsksFurtherApartThanTheQuietPeriodEachRelease) {
    Released heap;
    for (int i = 1; i <= 3; ++i) {
        heap.release->releaseWhenQuiet();
        heap.clock->advance(kQuiet);
        EXPECT_EQ(heap.count, i);
    }
}

TEST(HeapRelease, AReleaseStillWaitingWhenItsOwnerGoesNeverRuns) {
    Released heap;
    heap.release->releaseWhenQuiet();
    heap.release.reset();
    heap.clock->advance(2 * kQuiet);
    EXPECT_EQ(heap.count, 0);
}

}  // namespace
}  // namespace orvane::ext
