// Policies on a playing renderer: pausing at once and over a ramp, the deep pause that gives
// the readers and the decoder's memory back, and resuming exactly where the picture stopped.

#include "AurivexExtension/RateRamp.h"
#include "tests/extension_playback/RendererHarness.h"

namespace orvane::ext::testing {
namespace {

using platform::media::MediaTime;

class VideoRendererPauseTest : public RendererHarness {
protected:
    std::shared_ptr<VideoRenderer> playingFor(int frames) {
        auto renderer = make(clips().loop);
        renderer->start();
        advance(kFrame / 2);
        playFrames(frames);
        return renderer;
    }
    void steps(int count) {
        for (int i = 0; i < count; ++i) advance(RateRamp::kStepInterval);
    }
    double rate(const std::shared_ptr<VideoRenderer>& renderer) const { return renderer->timebase()->rate(); }
};

TEST_F(VideoRendererPauseTest, APauseHoldsTheFrameAndTheDeepPauseKeepsItOnScreen) {
    // Well into the third pass, so the timebase lies far beyond the end of the file.
    auto renderer = playingFor(2 * PlaybackClips::kFramesPerPass + 9);
    ASSERT_TRUE(renderer);
    ASSERT_EQ(shownFrame(), 9);
    renderer->applyPolicy(PlaybackPolicy::paused, false);
    settle();
    EXPECT_EQ(rate(renderer), 0.0);
    EXPECT_EQ(logCount("  [applyPolicy #" + std::to_string(renderer->debugID()) + "] full → paused animated=false asset=loop.mp4"), 1u);
    EXPECT_EQ(logCount("] skipped (no-op still; last frame held by displayLayer)"), 1u);
    advance(std::chrono::seconds(29));
    EXPECT_EQ(shownFrame(), 9);
    EXPECT_TRUE(renderer->playbackState().hasCurrentReader);
    EXPECT_EQ(logCount("Deep-paused"), 0u);

    advance(std::chrono::seconds(1));
    EXPECT_EQ(logCount("  [Renderer] Deep-paused — freed asset readers"), 1u);
    auto state = renderer->playbackState();
    EXPECT_FALSE(state.hasCurrentReader);
    EXPECT_FALSE(state.hasNextReader);
    EXPECT_FALSE(state.deepPauseScheduled);
    EXPECT_EQ(shownFrame(), 9) << "the last frame stays through the deep pause";
    advance(std::chrono::minutes(5));
    EXPECT_EQ(logCount("Deep-paused"), 1u);

    // Resuming rebuilds from the position on screen, inside the pass that shows it: nothing
    // else reaches the screen before the next frame falls due.
    const auto serial = renderer->displayLayer()->sampleBufferRenderer()->displayedFrameSerial();
    renderer->applyPolicy(PlaybackPolicy::full, false);
    settle();
    EXPECT_EQ(logCount("] currentReader=nil(deep) asset=loop.mp4 rate→1"), 1u);
    EXPECT_EQ(logCount("] seamless=true asset=loop.mp4"), 1u);
    EXPECT_EQ(rate(renderer), 1.0);
    EXPECT_EQ(shownFrame(), 9);
    EXPECT_EQ(renderer->displayLayer()->sampleBufferRenderer()->displayedFrameSerial(), serial) << "no frame flashed by";
    state = renderer->playbackState();
    EXPECT_EQ(state.ptsOffset, MediaTime(4, 1)) << "the timeline stays where it was";
    advance(kFrame);
    // On through the rest of the pass and the next seam, as if nothing had happened.
    EXPECT_EQ(playFrames(50), joined(countingFrom(10, 20), countingFrom(0, 30)));
    EXPECT_EQ(renderer->playbackState().ptsOffset, MediaTime(8, 1));
}

TEST_F(VideoRendererPauseTest, ResumingBeforeTheDeepPauseGoesOnWithTheSameReader) {
    auto renderer = playingFor(12);
    ASSERT_TRUE(renderer);
    renderer->applyPolicy(PlaybackPolicy::paused, false);
    advance(std::chrono::seconds(20));
    // A second pause changes nothing, and its timer does not start over.
    renderer->applyPolicy(PlaybackPolicy::paused, false);
    advance(std::chrono::seconds(5));
    renderer->applyPolicy(PlaybackPolicy::reduced, false);
    settle();
    EXPECT_EQ(logCount("] currentReader=live asset=loop.mp4 rate→1"), 1u);
    EXPECT_EQ(logCount("recreatePlayback"), 0u);
    EXPECT_EQ(playFrames(20), joined(countingFrom(12, 18), countingFrom(0, 2)));
    advance(std::chrono::seconds(30));
    EXPECT_EQ(logCount("Deep-paused"), 0u);

    // Every playing level plays: from reduced to minimal only the log says anything.
    renderer->applyPolicy(PlaybackPolicy::minimal, true);
    settle();
    EXPECT_EQ(logCount("] reduced → minimal animated=true asset=loop.mp4"), 1u);
    EXPECT_EQ(rate(renderer), 1.0);
    EXPECT_FALSE(renderer->playbackState().ramping);
}

TEST_F(VideoRendererPauseTest, RampsFollowTheEasedCurveBothWays) {
    auto renderer = playingFor(3);
    ASSERT_TRUE(renderer);
    renderer->applyPolicy(PlaybackPolicy::paused, true);
    settle();
    EXPECT_EQ(rate(renderer), 1.0) << "the first step comes one interval after the start";
    steps(1);
    EXPECT_DOUBLE_EQ(rate(renderer), 1 - 4.0 / (240.0 * 240.0 * 240.0));
    steps(119);
    EXPECT_DOUBLE_EQ(rate(renderer), 0.5);
    steps(119);
    EXPECT_GT(rate(renderer), 0.0);
    EXPECT_FALSE(renderer->playbackState().isPaused) << "paused only after the last step";
    steps(1);
    EXPECT_EQ(rate(renderer), 0.0);
    auto state = renderer->playbackState();
    EXPECT_TRUE(state.isPaused);
    EXPECT_FALSE(state.ramping);
    EXPECT_TRUE(state.deepPauseScheduled);
    const auto held = shownFrame();
    steps(30);
    EXPECT_EQ(shownFrame(), held);

    renderer->applyPolicy(PlaybackPolicy::full, true);
    settle();
    EXPECT_DOUBLE_EQ(rate(renderer), RateRamp::kFirstUpRate);
    state = renderer->playbackState();
    EXPECT_FALSE(state.isPaused);
    EXPECT_FALSE(state.deepPauseScheduled);
    steps(1);
    EXPECT_DOUBLE_EQ(rate(renderer), 4.0 / (240.0 * 240.0 * 240.0));
    steps(119);
    EXPECT_DOUBLE_EQ(rate(renderer), 0.5);
    steps(120);
    EXPECT_EQ(rate(renderer), 1.0);
    EXPECT_FALSE(renderer->playbackState().ramping);
}

TEST_F(VideoRendererPauseTest, ARampCutShortByAPlayingPolicyEndsAtFullSpeed) {
    struct Case {
        const char* name;
        bool startPaused;     // the ramp is a ramp up out of a pause
        PlaybackPolicy then;  // the policy that cuts it short
        bool thenAnimated;
    };
    const Case cases[] = {
        {"down, then reduced at once", false, PlaybackPolicy::reduced, false},
        {"down, then full animated", false, PlaybackPolicy::full, true},
        {"up, then minimal at once", true, PlaybackPolicy::minimal, false},
        {"up, then reduced animated", true, PlaybackPolicy::reduced, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto renderer = playingFor(2);
        ASSERT_TRUE(renderer);
        if (c.startPaused) {
            renderer->applyPolicy(PlaybackPolicy::paused, false);
            renderer->applyPolicy(PlaybackPolicy::full, true);
        } else {
            renderer->applyPolicy(PlaybackPolicy::paused, true);
        }
        settle();
        steps(60);
        ASSERT_TRUE(renderer->playbackState().ramping);
        ASSERT_GT(rate(renderer), 0.0);
        ASSERT_LT(rate(renderer), 1.0);
        renderer->applyPolicy(c.then, c.thenAnimated);
        settle();
        steps(5);
        EXPECT_EQ(rate(renderer), 1.0);
        const auto state = renderer->playbackState();
        EXPECT_FALSE(state.isPaused);
        EXPECT_FALSE(state.ramping);
        renderer->stop();
    }
}

TEST_F(VideoRendererPauseTest, APauseBeforeTheStartKeepsTheClockStopped) {
    auto renderer = make(clips().loop);
    ASSERT_TRUE(renderer);
    renderer->applyPolicy(PlaybackPolicy::paused, false);
    int firstFrameReady = 0;
    renderer->start([&] { ++firstFrameReady; });
    settle();
    EXPECT_EQ(firstFrameReady, 1);
    EXPECT_EQ(rate(renderer), 0.0);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(shownFrame(), 0);
    // Deep-paused with the timebase still at zero, the resume is a rebuild from the start.
    advance(std::chrono::seconds(29));
    EXPECT_EQ(logCount("Deep-paused"), 1u);
    renderer->applyPolicy(PlaybackPolicy::full, false);
    settle();
    EXPECT_EQ(logCount("] seamless=true asset=loop.mp4"), 1u);
    EXPECT_EQ(renderer->timebase()->time(), MediaTime::zero());
    advance(kFrame / 2);
    EXPECT_EQ(playFrames(3), countingFrom(0, 3));
}

}  // namespace
}  // namespace orvane::ext::testing
