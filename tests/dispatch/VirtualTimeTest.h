#pragma once
// A queue on a manual clock, and a recorder of what ran on it and when.

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ManualClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane::platform::dispatch {

struct VirtualTimeTest : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DispatchQueue queue{"test.virtual", clock};
    std::vector<std::string> order;
    std::vector<Duration> times;  // since the clock's start

    // Work that notes its name and the time, and checks that it runs on `queue`.
    std::function<void()> record(std::string name) {
        return [this, name] {
            EXPECT_TRUE(queue.isCurrent()) << name;
            order.push_back(name);
            times.push_back(clock->now().time_since_epoch());
        };
    }
};

}  // namespace orvane::platform::dispatch
