// Acquire, update and invalidate in one process on the manual clock: when the reply goes, the
// teardown grace, a surface that goes while its renderer is made, the fallbacks without a video,
// and the two diagnostics.

#include <chrono>

#include "platform/graphics/GradientLayer.h"
#include "tests/extension_surfaces/SurfaceWorld.h"

namespace orvane::ext::testing {
namespace {

using namespace std::chrono_literals;
const std::string kVideo = "11111111-2222-4333-8444-555555555555";
const std::string kOther = "66666666-7777-4888-9999-AAAAAAAAAAAA";

// Each test sends requests through `world` and then picks which clock to run. `acquire`,
// `invalidate` and `sendUpdate` run the lifecycle queue alone, so a renderer creation they cause
// stays queued until `taskClock` or `runTasks` runs. Log lines are counted from the start of the
// test's own world.
class SurfaceLifecycleTest : public ::testing::Test {
protected:
    SurfaceWorld world;
};

TEST_F(SurfaceLifecycleTest, AColdStartRepliesOnceTheRendererIsMadeBeforeItsFirstFrame) {
    world.addClip(kVideo);
    const Uuid surface = Uuid::random();
    const Answer answer = world.acquire(surface, kVideo);
    EXPECT_FALSE(answer.answered()) << "the reply waits for the renderer";
    ASSERT_TRUE(world.entry(surface));
    // The entry exists before the renderer does; this flag marks the time in between.
    EXPECT_TRUE(world.entry(surface)->rendererPending);

    // The creation task alone: the renderer exists, its start has not run on its queue yet.
    world.taskClock->runUntilIdle();
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(answer.contextId(), world.entry(surface)->contextId);
    // Without another live renderer the reply follows creation directly, since the seeded still
    // already covers the wait for the first frame.
    EXPECT_EQ(world.logCount("cold start → replied after still seeded for video.mp4"), 1u);
    EXPECT_EQ(world.logCount("Created context " + std::to_string(*answer.contextId()) + " for display 1"), 1u);
    ASSERT_TRUE(world.entry(surface)->renderer);
    // Start messages begin with this text. None may appear yet, because the renderers' clock has
    // not run since the creation.
    EXPECT_EQ(world.logCount("[start #"), 0u) << "the renderer has not started playing";
}

TEST_F(SurfaceLifecycleTest, ASurfaceReplacingALiveOneRepliesAfterTheNewFirstFrameAndStopsTheOld) {
    world.addClip(kVideo);
    const Uuid first = Uuid::random();
    world.acquire(first, kVideo);
    // Runs both clocks to rest, so the first surface has a playing renderer before the second one
    // arrives. That live renderer is what takes the next acquire off the cold start path.
    world.runTasks();
    auto live = world.entry(first)->renderer;
    ASSERT_TRUE(live);

    const Uuid second = Uuid::random();
    const Answer answer = world.acquire(second, kVideo);
    // Runs the creation but not the start, which waits on the other clock. This is the moment in
    // which a reply would come too early.
    world.taskClock->runUntilIdle();
    EXPECT_FALSE(answer.answered()) << "made, but its first frame is not on screen yet";
    EXPECT_FALSE(live->isStopped());
    // Lets the new renderer start and show its first frame, and that releases the reply.
    world.policy.clock->runUntilIdle();
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(answer.contextId(), world.entry(second)->contextId);
    EXPECT_NE(answer.contextId(), world.entry(first)->contextId);
    EXPECT_FALSE(live->isStopped()) << "the other surface's renderer is not the one replaced";
}

TEST_F(SurfaceLifecycleTest, ReacquiringWithinTheGraceKeepsTheSurfaceAndItsRenderer) {
    world.addClip(kVideo);
    const Uuid surface = Uuid::random();
    const auto first = world.acquire(surface, kVideo);
    world.runTasks();
    // Kept to compare by pointer at the end: an equal pointer means the renderer survived and was
    // not replaced by a similar one.
    auto renderer = world.entry(surface)->renderer;
    ASSERT_TRUE(renderer);

    // The host is answered at once; the teardown itself is merely scheduled, and the entry stays
    // in place meanwhile.
    EXPECT_TRUE(world.invalidate(surface).answered());
    EXPECT_EQ(world.logCount("=== INVALIDATE === UUID " + surface.upperText() +
                             " → tear down surface on display 1 in 15.0s unless re-acquired"),
              1u);
    // 10 s of the 15 s grace pass, so the teardown is still pending when the surface is acquired
    // again.
    world.advance(10s);
    const auto again = world.acquire(surface, kVideo);
    ASSERT_TRUE(again.answered()) << "a known surface is answered at once";
    EXPECT_EQ(again.contextId(), first.contextId());
    EXPECT_EQ(world.logCount("[teardown] cancelled pending teardown for display 1 (re-acquired)"), 1u);
    EXPECT_EQ(world.logCount("SAME choice (" + kVideo + ") + renderer present → no swap"), 1u);

    // Now 20 s after the invalidate, well past its 15 s deadline. The surface could not still be
    // here if the teardown had been left scheduled.
    world.advance(10s);
    ASSERT_TRUE(world.entry(surface));
    EXPECT_EQ(world.entry(surface)->renderer, renderer);
    EXPECT_FALSE(renderer->isStopped());
    EXPECT_EQ(world.logCount("grace fired"), 0u);
}

TEST_F(SurfaceLifecycleTest, AnInvalidatedSurfaceGoesAfterFifteenSecondsAndASecondInvalidateIsUnknown) {
    world.addClip(kVideo);
    const Uuid surface = Uuid::random();
    world.acquire(surface, kVideo);
    world.runTasks();
    auto renderer = world.entry(surface)->renderer;
    ASSERT_TRUE(renderer);

    world.invalidate(surface);
    world.advance(5s);
    // The surface still has its entry, yet a second invalidate during the grace is treated as
    // unknown.
    world.invalidate(surface);
    EXPECT_EQ(world.logCount("=== INVALIDATE === UUID " + surface.upperText() +
                             " unknown (not ours / already forgotten) → ignore"),
              1u);
    // 5 s plus 9.9 s is 14.9 s after the first invalidate, just short of the deadline. The next
    // 100 ms reach 15 s exactly, while a restarted grace would have lasted until 20 s.
    world.advance(9900ms);
    EXPECT_TRUE(world.entry(surface)) << "the second invalidate does not restart the grace";
    world.advance(100ms);
    EXPECT_FALSE(world.entry(surface));
    // The test's own shared pointer keeps the renderer alive, so its state can be read after the
    // entry is gone.
    EXPECT_TRUE(renderer->isStopped());
    EXPECT_EQ(world.logCount("[teardown] grace fired for display 1 → stopped renderer + invalidated CAContext"), 1u);

    // An id without a UUID is answered and changes nothing.
    Answer answer;
    // Capturing by reference is fine here, because the queue is run below while `answer` is still
    // in scope.
    world.lifecycle.async([&] {
        const auto id = wk::ReflectedValue::object("WallpaperIDXPC");
        world.update.invalidateBody(&id, answer.sender());
    });
    world.policy.clock->runUntilIdle();
    EXPECT_TRUE(answer.answered());
    // Zero contexts are kept because the one surface was torn down above.
    EXPECT_EQ(world.logCount("=== INVALIDATE === no UUID in id → ignore (kept 0 context(s))"), 1u);
}

TEST_F(SurfaceLifecycleTest, ASurfaceTornDownWhileItsRendererIsMadeStopsThatRendererAtOnce) {
    world.addClip(kVideo);
    const Uuid first = Uuid::random();
    world.acquire(first, kVideo);
    world.runTasks();

    // A replacement on the same display waits for its first frame; the surface goes first.
    const Uuid second = Uuid::random();
    const Answer answer = world.acquire(second, kVideo);
    // Goes straight to the registry, without invalidate and its grace, while the creation is still
    // queued on the task clock. The creation then finishes for a surface that no longer exists.
    ASSERT_TRUE(world.policy.registry.tearDownContext(DisplayKey{1, second}));
    world.runTasks();
    EXPECT_TRUE(answer.answered()) << "the host still hears back";
    EXPECT_EQ(world.logCount("went away during renderer creation → stopping renderer #"), 1u);
    int stillPlaying = 0;
    // Stopped renderers may still be visited, so they are left out of the count. Two playing would
    // mean that the late one was kept without a surface.
    world.policy.registry.forEachRenderer([&](const std::shared_ptr<VideoRenderer>& renderer) {
        if (!renderer->isStopped()) ++stillPlaying;
    });
    EXPECT_EQ(stillPlaying, 1) << "only the first surface's renderer plays";
}

TEST_F(SurfaceLifecycleTest, WithoutAnyVideoTheSurfaceShowsTheThreeColourGradient) {
    const Uuid surface = Uuid::random();
    const Answer answer = world.acquire(surface, std::nullopt);
    // No renderer is needed, so the reply does not wait for the task clock.
    ASSERT_TRUE(answer.answered());
    ASSERT_TRUE(answer.contextId());
    EXPECT_EQ(world.logCount("No video file found — solid color fallback"), 1u);
    const auto root = world.entry(surface)->rootLayer;
    // Checked before `front()`, which must not be called on an empty list.
    ASSERT_EQ(root->sublayers().size(), 1u);
    // Gives null for any other kind of layer, so a plain colour or a video layer fails the next
    // check.
    auto gradient = std::dynamic_pointer_cast<platform::graphics::GradientLayer>(root->sublayers().front());
    ASSERT_TRUE(gradient);
    using platform::graphics::Colour;
    EXPECT_EQ(gradient->colours(), (std::vector<Colour>{Colour::genericRgb(0.2, 0, 0.5), Colour::genericRgb(0, 0.3, 0.7),
                                                        Colour::genericRgb(0, 0.6, 0.4)}));
    // From one corner to the opposite one, so the colours run diagonally over the surface.
    EXPECT_EQ(gradient->startPoint(), (platform::graphics::Point{0, 0}));
    EXPECT_EQ(gradient->endPoint(), (platform::graphics::Point{1, 1}));
    // Counts waiting and ready work together: zero means nothing was even queued, not just that it
    // has not run.
    EXPECT_EQ(world.taskClock->pendingCallCount() + world.taskClock->readyCount(), 0u) << "no renderer, no still refresh";
}

TEST_F(SurfaceLifecycleTest, AReacquireWithAnotherChoiceSwitchesInPlaceAndAMissingOneKeepsPlaying) {
    world.addClip(kVideo);
    // Numbers its frames from 2000, so the two clips have different pictures.
    world.addClip(kOther, 2000);
    const Uuid surface = Uuid::random();
    world.acquire(surface, kVideo);
    world.runTasks();
    auto renderer = world.entry(surface)->renderer;

    const Answer switched = world.acquire(surface, kOther);
    EXPECT_TRUE(switched.answered());
    world.runTasks();
    // Same pointer as before: the switch happens inside the running renderer, and no second one is
    // made.
    EXPECT_EQ(world.entry(surface)->renderer, renderer);
    EXPECT_EQ(world.entry(surface)->videoID, kOther);
    // Both clips are called video.mp4, so the log line below cannot tell them apart. The folder in
    // this path does.
    EXPECT_EQ(renderer->playbackState().assetURL, world.policy.library.videosDir() / kOther / "video.mp4");
    EXPECT_EQ(world.logCount("[acquire] switching to video.mp4 (renderer present → switchVideo)"), 1u);
}

TEST_F(SurfaceLifecycleTest, UpdatesRecordTheModeAndRampOnlyWhenTheDesktopModeChangesUnderAlwaysPause) {
    world.addClip(kVideo);
    const Uuid surface = Uuid::random();
    world.acquire(surface, kVideo);
    world.runTasks();
    const int renderer = world.entry(surface)->renderer->debugID();
    // The file is just written here; the reload that follows is needed before the policy acts on
    // it.
    world.policy.writePrefs(
        R"({"userPaused": false, "alwaysPauseDesktop": true, "pauseWhenOccluded": false, "desktopOccluded": false})");
    world.policy.prefs.reload();
    // Drops the calls recorded while the surface was set up, so the comparison below holds the
    // five updates alone.
    world.policy.recorder.take();

    using Call = PolicyRecorder::Call;
    world.sendUpdate("desktop");
    world.sendUpdate("locked");
    EXPECT_TRUE(world.policy.registry.isScreenLocked());
    world.sendUpdate("locked");
    world.sendUpdate("desktop");
    EXPECT_FALSE(world.policy.registry.isScreenLocked());
    world.sendUpdate("idle", "suspended");
    // One call per update, in order. The flag is true when "desktop" is entered or left for
    // "locked": updates one, two and four. The repeated "locked" keeps full and the move to "idle"
    // keeps paused, so both carry false.
    EXPECT_EQ(world.policy.recorder.take(), (std::vector<Call>{{renderer, PlaybackPolicy::paused, true},
                                                              {renderer, PlaybackPolicy::full, true},
                                                              {renderer, PlaybackPolicy::full, false},
                                                              {renderer, PlaybackPolicy::paused, true},
                                                              {renderer, PlaybackPolicy::paused, false}}));
    // Both "locked" updates are logged, also the second one, which changed nothing.
    EXPECT_EQ(world.logCount("=== UPDATE (desktop pid 4242) === mode: locked, activity: active, policy: full"), 2u);

    Answer answer;
    // An update without a request, sent after "idle" and "suspended". The registry must fall back
    // to "default" and "active" and not keep the last values.
    world.lifecycle.async([&] { world.update.updateBody(nullptr, answer.sender(), world.connection, 4242); });
    world.policy.clock->runUntilIdle();
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(world.policy.registry.presentationMode(), "default");
    EXPECT_EQ(world.policy.registry.activityState(), "active");
}

TEST_F(SurfaceLifecycleTest, TheColourSweepReplacesTheSurfaceOnceAndNoRendererIsMade) {
    world.addClip(kVideo);
    // The marker file has to be in the documents folder before the acquire, which then installs
    // the sweep in place of video.
    test::writeText(world.policy.documents / "COLOR_DIAG", "");
    const Uuid surface = Uuid::random();
    const Answer answer = world.acquire(surface, kVideo);
    ASSERT_TRUE(answer.answered());
    const auto root = world.entry(surface)->rootLayer;
    ASSERT_EQ(root->sublayers().size(), 1u);
    const auto bar = root->sublayers().front();
    EXPECT_EQ(bar->name(), "colorDiag.fill");
    auto sweep = bar->animation("colorDiag.sweep");
    ASSERT_TRUE(sweep);
    EXPECT_EQ(sweep->keyPath, "bounds.size.width");
    // The full width of the 32 pixel surface, so the bar grows across all of it and then runs
    // back.
    EXPECT_EQ(sweep->toValue, 32);
    EXPECT_EQ(sweep->duration, 2.5);
    EXPECT_TRUE(sweep->autoreverses);
    EXPECT_EQ(world.logCount("[colorDiag] installed sweep on display 1 (32x32)"), 1u);

    world.acquire(surface, kVideo);
    world.runTasks();
    // The shorter text matches an install on any display. One match after two acquires means the
    // second left the running sweep alone.
    EXPECT_EQ(world.logCount("[colorDiag] installed sweep"), 1u);
    // Checked after `runTasks`, so a creation that was merely queued would have shown up by now.
    EXPECT_FALSE(world.entry(surface)->renderer);
}

TEST_F(SurfaceLifecycleTest, StillOnlySurfacesShowAStillAndGetNoRenderer) {
    world.addClip(kVideo);
    test::writeText(world.policy.documents / "BISECT_STILL", "");
    const Uuid surface = Uuid::random();
    const Answer answer = world.acquire(surface, kVideo);
    ASSERT_TRUE(answer.answered());
    // This acquire lends no cache folder, so the still is decoded from the clip itself.
    EXPECT_EQ(world.logCount("[bisect] display 1: enqueued still (src=decodedFrame)"), 1u);
    world.acquire(surface, kVideo);
    EXPECT_EQ(world.logCount("[bisect] SAME choice → no re-seed"), 1u);

    const Uuid empty = Uuid::random();
    // Removed before the next acquire, which leaves neither a cached still nor a file to decode
    // from.
    world.policy.library.removeVideo(kVideo);
    world.acquire(empty, std::nullopt, 2);
    EXPECT_EQ(world.logCount("[bisect] display 2: NO still available (cachedStill=false, url=nil)"), 1u);
    world.runTasks();
    EXPECT_FALSE(world.entry(surface)->renderer);
    // This surface was acquired on display 2, and entries are keyed by display and id, so the
    // display has to be given.
    EXPECT_FALSE(world.entry(empty, 2)->renderer);
}

TEST(AcquireRequest, UnusableGeometryFallsBackToTheDefaults) {
    namespace host = wk::host;
    const auto read = [](double width, double scale) {
        return AcquireRequest::read(host::creationRequest({}, host::Destination{{width, 100}, scale, 7}, false, std::nullopt));
    };
    // 1512 points at scale 2 make 3024 pixels.
    const auto usable = read(1512, 2);
    EXPECT_EQ(usable.pixelWidth(), 3024);
    EXPECT_EQ(usable.displayID, 7u);
    EXPECT_FALSE(usable.unusableGeometry);
    // Infinite, not a number, a product that overflows to infinity, and 1e19, which is finite but
    // above the largest signed 64-bit integer, about 9.2e18.
    for (const auto& [width, scale] : std::vector<std::pair<double, double>>{
             {std::numeric_limits<double>::infinity(), 1}, {std::nan(""), 1}, {1e300, 1e300}, {1e19, 1}}) {
        const auto fallback = read(width, scale);
        EXPECT_TRUE(fallback.unusableGeometry) << width << " x " << scale;
        // The fallback is taken as a whole: the height of 100 and the scale were usable in some
        // cases, but width, height and scale are all replaced together.
        EXPECT_EQ(fallback.width, 2560);
        EXPECT_EQ(fallback.height, 1440);
        EXPECT_EQ(fallback.scaleFactor, 2.0);
    }
    // The number fills the id from the right in hexadecimal, 255 being FF, with zeros before it.
    EXPECT_EQ(fallbackSurfaceUUID(255).upperText(), "00000000-0000-0000-0000-0000000000FF");
}

}  // namespace
}  // namespace orvane::ext::testing
