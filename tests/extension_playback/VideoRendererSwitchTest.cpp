// Moving a renderer to another file: the restart from the new file's start, and switches that
// arrive faster than the decoder flushes folding into one.

#include "tests/extension_playback/RendererHarness.h"

namespace orvane::ext::testing {
namespace {

using platform::media::MediaTime;

class VideoRendererSwitchTest : public RendererHarness {
protected:
    std::shared_ptr<VideoRenderer> playing() {
        auto renderer = make(clips().loop);
        renderer->start();
        advance(kFrame / 2);
        playFrames(40);  // into the second pass, so the timeline has moved on
        return renderer;
    }
};

TEST_F(VideoRendererSwitchTest, SwitchesBackToBackCostTwoFlushesAndOnlyTheLastFileStarts) {
    auto renderer = playing();
    ASSERT_TRUE(renderer);
    EXPECT_EQ(shownFrame(), 10);
    renderer->switchVideo(clips().variant);
    renderer->switchVideo(clips().second);
    renderer->switchVideo(clips().third);
    settle();

    EXPECT_EQ(logCount("] flushing decoder for "), 2u);
    EXPECT_EQ(logCount("] flushing decoder for variant.mp4"), 1u);
    EXPECT_EQ(logCount("] flushing decoder for third.mp4"), 1u);
    EXPECT_EQ(logCount("] flush in flight → coalescing to latest (second.mp4)"), 1u);
    EXPECT_EQ(logCount("] flush in flight → coalescing to latest (third.mp4)"), 1u);
    EXPECT_EQ(logCount("] coalesced → restarting to third.mp4"), 1u);
    EXPECT_EQ(logCount("] playing "), 1u) << "the files in between are never started";
    EXPECT_EQ(logCount("] playing third.mp4 rate=1 rendererStatus="), 1u);

    // The new file from its start, on a timeline from zero.
    const auto state = renderer->playbackState();
    EXPECT_FALSE(state.flushInFlight);
    EXPECT_FALSE(state.restartPending);
    EXPECT_EQ(state.assetURL, clips().third);
    EXPECT_EQ(renderer->timebase()->time(), MediaTime::zero());
    EXPECT_EQ(playFrames(35), joined(countingFrom(3000, 30), countingFrom(3000, 5)));
    EXPECT_EQ(renderer->playbackState().ptsOffset, MediaTime(2, 1));
    // After a restart the next four feed ticks that end on a full renderer are logged in detail.
    EXPECT_EQ(logCount("  [feed #" + std::to_string(renderer->debugID()) + "] tick enqueued="), 4u);
    EXPECT_EQ(renderer->playbackState().feedLogBudget, 0);

    // The file already playing is no reason to restart.
    renderer->switchVideo(clips().third);
    settle();
    EXPECT_EQ(logCount("] DEDUP: already on third.mp4"), 1u);
    EXPECT_EQ(logCount("] flushing decoder for "), 2u);
    EXPECT_EQ(playFrames(3), countingFrom(3005, 3));
}

TEST_F(VideoRendererSwitchTest, AFileWithoutAVideoTrackLeavesTheCurrentOnePlaying) {
    auto renderer = playing();
    ASSERT_TRUE(renderer);
    renderer->switchVideo(clips().soundOnly);
    settle();
    EXPECT_EQ(logCount("] no video track in sound.m4a"), 1u);
    EXPECT_FALSE(renderer->playbackState().flushInFlight);
    EXPECT_EQ(playFrames(3), countingFrom(10, 3));
}

TEST_F(VideoRendererSwitchTest, ARestartWhilePausedShowsTheNewFirstFrameAndKeepsTheClockStopped) {
    auto renderer = playing();
    ASSERT_TRUE(renderer);
    renderer->applyPolicy(PlaybackPolicy::paused, false);
    settle();
    renderer->switchVideo(clips().variant);
    settle();
    EXPECT_EQ(shownFrame(), 1000);
    EXPECT_EQ(renderer->timebase()->rate(), 0.0);
    EXPECT_EQ(logCount("] playing variant.mp4 rate=0 "), 1u);
    advance(std::chrono::seconds(5));
    EXPECT_EQ(shownFrame(), 1000);

    // Still paused: the new readers go again after the deep-pause delay.
    advance(std::chrono::seconds(25));
    EXPECT_EQ(logCount("  [Renderer] Deep-paused — freed asset readers"), 1u);
    EXPECT_FALSE(renderer->playbackState().hasCurrentReader);
    EXPECT_EQ(shownFrame(), 1000);
}

TEST_F(VideoRendererSwitchTest, AStopDuringTheFlushEndsPlayingForGood) {
    auto renderer = playing();
    ASSERT_TRUE(renderer);
    renderer->switchVideo(clips().variant);
    renderer->switchVideo(clips().second);
    // Runs the two switches; the first flush's completion is queued behind the stop.
    renderer->stop();
    settle();
    EXPECT_EQ(logCount("] FLUSH-CB on queue: flushInFlight→false, restartPending=true, asset=second.mp4, isRunning=false"), 1u);
    EXPECT_EQ(logCount("] flushing decoder for "), 2u) << "the owed restart still flushes once";
    EXPECT_EQ(logCount("] playing "), 0u);
    const auto state = renderer->playbackState();
    EXPECT_FALSE(state.isRunning);
    EXPECT_FALSE(state.flushInFlight);
    EXPECT_FALSE(state.restartPending);
}

}  // namespace
}  // namespace orvane::ext::testing
