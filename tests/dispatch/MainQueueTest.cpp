/*
 * Exercises the main queue, whose work runs on whichever thread is inside runMainQueue(). A test
 * posts work, enters the loop on its own thread and gets out again through stopMainQueue(), called
 * from posted work or from a helper thread. The tests share one queue, so each has to stop its
 * loop and leave nothing queued, or the next test would run the remainder.
 */
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane::platform::dispatch {
namespace {

using namespace std::chrono_literals;

const DispatchQueue& mainQueue() { return DispatchQueue::main(); }

TEST(MainQueue, RunsWorkFromOtherThreadsInOrderOnTheThreadThatRunsTheLoop) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    bool current = false;
    std::thread producer([&] {
        for (int i = 0; i < 3; ++i) {
            mainQueue().async([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
                current = mainQueue().isCurrent();
            });
        }
        // Queued behind the three appends, so the loop has run them in full before it sees the
        // stop.
        mainQueue().async([] { stopMainQueue(); });
    });
    runMainQueue();
    producer.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    EXPECT_TRUE(current);
    EXPECT_EQ(mainQueue().label(), "main");
}

TEST(MainQueue, SyncFromAnotherThreadWaitsForTheLoopAndReturnsTheResult) {
    int answer = 0;
    std::thread caller([&] {
        // Blocks this helper thread until the loop has run the lambda; the stop comes afterwards,
        // so the loop cannot end with the sync still waiting.
        answer = mainQueue().sync([] { return mainQueue().isCurrent() ? 7 : -1; });
        stopMainQueue();
    });
    runMainQueue();
    caller.join();
    EXPECT_EQ(answer, 7);
}

TEST(MainQueue, SyncAndASecondLoopFromMainQueueWorkAreRefused) {
    bool syncRefused = false;
    bool secondLoopRefused = false;
    mainQueue().async([&] {
        // Each refusal is caught inside the work, so the stop at the end is still reached and the
        // outer loop returns.
        try {
            mainQueue().sync([] {});
        } catch (const std::logic_error&) {
            syncRefused = true;
        }
        try {
            runMainQueue();
        } catch (const std::logic_error&) {
            secondLoopRefused = true;
        }
        stopMainQueue();
    });
    runMainQueue();
    EXPECT_TRUE(syncRefused);
    EXPECT_TRUE(secondLoopRefused);
}

TEST(MainQueue, SyncFromTheMainThreadBeforeTheLoopRunsIsRefused) {
    bool ran = false;
    EXPECT_THROW(mainQueue().sync([&] { ran = true; }), std::logic_error);
    // If the refused block had been queued in spite of the exception, this loop run would execute
    // it and set ran.
    mainQueue().async([] { stopMainQueue(); });
    runMainQueue();
    EXPECT_FALSE(ran);
}

TEST(MainQueue, WorkLeftAtStopWaitsForTheNextRun) {
    int runs = 0;
    mainQueue().async([&] {
        ++runs;
        stopMainQueue();
    });
    mainQueue().async([&] {
        ++runs;
        stopMainQueue();
    });
    // The first item stops the loop with the second still queued, so runs is 1; the next run picks
    // up the second and makes it 2.
    runMainQueue();
    EXPECT_EQ(runs, 1);
    runMainQueue();
    EXPECT_EQ(runs, 2);
}

TEST(MainQueue, DelayedWorkOnTheSystemClockArrives) {
    bool ran = false;
    mainQueue().asyncAfter(1ms, [&] {
        ran = mainQueue().isCurrent();
        stopMainQueue();
    });
    runMainQueue();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace orvane::platform::dispatch
