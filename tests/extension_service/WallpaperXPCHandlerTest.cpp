// The handler runs the bodies of surface requests on the lifecycle queue it was given, so a
// queue on a manual clock puts them, and their delayed work, in virtual time.

#include <memory>

#include <gtest/gtest.h>

#include "AurivexExtension/Lifecycle.h"
#include "AurivexExtension/WallpaperXPCHandler.h"
#include "InProcessHome.h"
#include "platform/dispatch/ManualClock.h"

namespace orvane::ext::testing {
namespace {

TEST(WallpaperXPCHandlerLifecycle, SurfaceRequestsRunOnTheGivenLifecycleQueue) {
    inProcessHome();
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    auto handler = std::make_shared<WallpaperXPCHandler>(Lifecycle::makeQueue(clock));
    handler->handle(IncomingRequest{"acquireWithId:request:reply:", {}, {}});
    handler->handle(IncomingRequest{"invalidateWithId:reply:", {}, {}});
    // Served at arrival; the bodies wait for the clock's thread.
    EXPECT_TRUE(handler->servedMethod());
    EXPECT_EQ(clock->readyCount(), 2u);
    EXPECT_EQ(clock->runUntilIdle(), 2u);
    // Requests answered on the arriving thread never touch the queue.
    handler->handle(IncomingRequest{"isChoiceDownloadedWith:reply:", {}, {}});
    EXPECT_EQ(clock->readyCount(), 0u);
}

}  // namespace
}  // namespace orvane::ext::testing
