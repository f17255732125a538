/*
 * Runs tasks on the shared pool, where they really overlap on separate threads, and on a pool
 * built on a manual clock, where they wait until the test drives that clock and then run in a
 * predictable order.
 */
#include "platform/dispatch/TaskPool.h"

#include "platform/dispatch/Completion.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ManualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace orvane::platform::dispatch {
namespace {

TEST(TaskPool, SharedPoolRunsTasksSideBySideOffTheCallingThread) {
    // Each task waits for the other, so this finishes only if both run at once.
    Completion firstStarted, secondStarted, bothDone[2];
    std::thread::id ranOn[2];
    TaskPool::shared().run([&] {
        ranOn[0] = std::this_thread::get_id();
        firstStarted.signal();
        secondStarted.wait();
        bothDone[0].signal();
    });
    TaskPool::shared().run([&] {
        ranOn[1] = std::this_thread::get_id();
        secondStarted.signal();
        firstStarted.wait();
        bothDone[1].signal();
    });
    // Both waits come before the checks because the tasks write ranOn from their own threads and
    // use locals of this stack frame by reference.
    bothDone[0].wait();
    bothDone[1].wait();
    EXPECT_NE(ranOn[0], ranOn[1]);
    EXPECT_NE(ranOn[0], std::this_thread::get_id());
}

TEST(TaskPool, TaskHandsItsResultBackToAQueue) {
    auto clock = std::make_shared<ManualClock>();
    const DispatchQueue queue("test.results", clock);
    const TaskPool pool(clock);
    std::vector<int> order;
    pool.run([&] {
        order.push_back(1);
        queue.async([&] { order.push_back(3); });
    });
    pool.run([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    // The second task was submitted before the first one ran, so the 3 that the first posts to the
    // queue lands behind it, giving 1, 2, 3.
    clock->runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace orvane::platform::dispatch
