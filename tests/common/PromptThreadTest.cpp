/*
 * Covers three ways of running work on other threads: a thread that starts off its creator's
 * processor, a single step whose result is fetched later, and numbered parts run together. The
 * first test narrows the calling thread to two processors with Linux affinity calls, so that "the
 * other processor" is one definite place.
 */
#include "common/PromptThread.h"

#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Keeps the calling thread on the given processors while it lives.
class Pinned {
public:
    // The current mask is saved before the new one is set, and the && skips the change if saving
    // failed. An affinity pid of 0 means the calling thread, so the object must be destroyed on
    // the thread that made it.
    explicit Pinned(const cpu_set_t& processors) {
        ok_ = ::sched_getaffinity(0, sizeof before_, &before_) == 0 &&
              ::sched_setaffinity(0, sizeof processors, &processors) == 0;
    }
    ~Pinned() {
        if (ok_) (void)::sched_setaffinity(0, sizeof before_, &before_);
    }
    bool ok() const { return ok_; }

private:
    cpu_set_t before_{};
    bool ok_ = false;
};

TEST(PromptThread, StartsAwayFromItsCreatorsProcessorAndMayGoAnywhereOnceRunning) {
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor: a prompt thread starts as a plain one";
    // The creator on two processors: the thread must start on the other one.
    cpu_set_t two;
    CPU_ZERO(&two);
    // Takes the two lowest-numbered allowed processors: from {2, 5, 7} it picks {2, 5}.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &two), ++taken;
    }
    const Pinned pinned(two);
    ASSERT_TRUE(pinned.ok());
    int checked = 0;
    // Aims for five conclusive rounds, with up to 20 attempts because some are discarded below.
    for (int attempt = 0; attempt < 20 && checked < 5; ++attempt) {
        std::atomic<int> startedOn = -1, allowedThere = 0;
        const int before = ::sched_getcpu();
        PromptThread thread([&] {
            startedOn = ::sched_getcpu();
            cpu_set_t now;
            if (::sched_getaffinity(0, sizeof now, &now) == 0) allowedThere = CPU_COUNT(&now);
        });
        const int after = ::sched_getcpu();
        ASSERT_TRUE(thread.started());
        thread.join();
        // Moved by the scheduler meanwhile, the creator's processor is not known for sure.
        if (before != after) continue;
        ++checked;
        EXPECT_NE(startedOn.load(), before);
        EXPECT_TRUE(CPU_ISSET(startedOn.load(), &two));
        // Two processors, not one: by the time the body runs, the thread may use the creator's
        // whole mask again, including the processor it was kept off at the start.
        EXPECT_EQ(allowedThere.load(), 2);
    }
    // Without this the test would pass even if every attempt had been discarded.
    EXPECT_GT(checked, 0);
}

TEST(PromptThread, BesideGivesTheStepsResultOrItsException) {
    Beside<std::string> text([] { return std::string("made beside"); });
    EXPECT_TRUE(text.valid());
    EXPECT_EQ(text.get(), "made beside");
    // Fetching the result uses it up, as with std::future.
    EXPECT_FALSE(text.valid());

    Beside<int> failing([]() -> int { throw std::runtime_error("no result"); });
    EXPECT_THROW((void)failing.get(), std::runtime_error);

    Beside<int> none;
    EXPECT_FALSE(none.valid());
}

TEST(PromptThread, SideBySideRunsEveryPartAndAnswersTheFirstFailureInOrder) {
    // Atomic because parts may run on different threads at the same time.
    std::vector<std::atomic<int>> runs(5);
    auto done = sideBySide(5, [&](int part) -> Result<void> {
        runs[static_cast<std::size_t>(part)] += 1;
        // Parts 2, 3 and 4 all fail. The answer is the lowest-numbered failure, whichever finished
        // first, and a failure does not keep other parts from running.
        if (part >= 2) return commonError("part " + std::to_string(part) + " failed");
        return {};
    });
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "part 2 failed");
    EXPECT_TRUE(sideBySide(1, [](int) -> Result<void> { return {}; }));
    // With no parts the function is not called, and the outcome is success.
    EXPECT_TRUE(sideBySide(0, [](int) -> Result<void> { return commonError("never run"); }));
}

}  // namespace
}  // namespace orvane
