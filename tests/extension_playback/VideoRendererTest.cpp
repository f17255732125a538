// A renderer in a surface's layer tree: its construction, start and stop, the seamless loop on
// one timeline, variant switches at the loop boundary and the rebuild after a decoding failure.

#include "tests/extension_playback/RendererHarness.h"

#include <thread>

namespace orvane::ext::testing {
namespace {

using platform::media::MediaTime;

class VideoRendererTest : public RendererHarness {};

TEST_F(VideoRendererTest, ShowsItsStillAtOnceAndPlaysFromTheFirstFrameOnStart) {
    auto still = std::make_shared<const platform::graphics::Image>(test::FramePattern::make({32, 32}, 777));
    auto renderer = make(clips().loop, still);
    ASSERT_TRUE(renderer);
    settle();  // the decoder's thread hands the still to the screen; no time passes
    EXPECT_EQ(shownFrame(), 777) << "the still is on screen before playback starts";
    const auto sublayers = root->sublayers();
    ASSERT_EQ(sublayers.size(), 2u);
    EXPECT_EQ(sublayers[0], renderer->displayLayer());
    EXPECT_EQ(sublayers[1]->name(), VideoRenderer::kStillFrameLayerName);
    EXPECT_EQ(sublayers[1]->opacity(), 0.0f);
    EXPECT_EQ(renderer->displayLayer()->frame(), kBounds);
    EXPECT_EQ(logCount("] CREATED for loop.mp4, displayLayer=0x"), 1u);
    EXPECT_EQ(logCount("  [Renderer #" + std::to_string(renderer->debugID()) + "] Seeded still into display layer (32x32)"), 1u);
    EXPECT_EQ(renderer->timebase()->rate(), 0.0);

    int firstFrameReady = 0;
    renderer->start([&] { ++firstFrameReady; });
    settle();
    EXPECT_EQ(firstFrameReady, 1);
    EXPECT_EQ(renderer->timebase()->rate(), 1.0);
    EXPECT_EQ(logCount("  [start #" + std::to_string(renderer->debugID()) + "] asset=loop.mp4"), 1u);
    advance(kFrame / 2);
    EXPECT_EQ(playFrames(5), countingFrom(0, 5));
    const auto state = renderer->playbackState();
    EXPECT_TRUE(state.hasCurrentReader);
    EXPECT_TRUE(state.hasNextReader) << "the next pass is prepared ahead";

    renderer->stop();
    EXPECT_TRUE(renderer->isStopped());
    EXPECT_TRUE(root->sublayers().empty());
    EXPECT_EQ(logCount("  [stop #" + std::to_string(renderer->debugID()) + "] stopping renderer for loop.mp4"), 1u);
    const auto stopped = renderer->playbackState();
    EXPECT_FALSE(stopped.isRunning);
    // A stopped renderer does nothing more, whatever is still queued or asked of it.
    renderer->switchVideo(clips().variant);
    renderer->start([&] { ++firstFrameReady; });
    advance(std::chrono::seconds(3));
    EXPECT_EQ(firstFrameReady, 2) << "the callback still comes, once";
    EXPECT_EQ(logCount("] aborted — already stopped"), 1u);
    EXPECT_EQ(renderer->playbackState().assetURL, clips().loop);
}

TEST_F(VideoRendererTest, FirstFrameReadyComesOnceAlsoWhenTheRendererIsGone) {
    int firstFrameReady = 0;
    {
        auto made = VideoRenderer::create(root, clips().loop, nullptr, {.clock = clock, .isScreenLocked = [] { return false; }});
        ASSERT_TRUE(made);
        EXPECT_EQ(logCount("No still to seed (stillImage present: false)"), 1u);
        (*made)->start([&] { ++firstFrameReady; });
    }
    clock->runUntilIdle();
    EXPECT_EQ(firstFrameReady, 1);
}

TEST_F(VideoRendererTest, ASecondRendererOnTheSameSurfaceLeavesOneStillFrameLayer) {
    auto first = make(clips().loop);
    ASSERT_TRUE(first);
    // The first is replaced without being stopped, as a surface may be re-acquired.
    auto second = make(clips().variant);
    ASSERT_TRUE(second);
    int stillLayers = 0;
    for (const auto& layer : root->sublayers()) stillLayers += layer->name() == VideoRenderer::kStillFrameLayerName;
    EXPECT_EQ(stillLayers, 1);
    EXPECT_EQ(root->sublayers().back(), second->stillFrameLayer());
    EXPECT_EQ(second->debugID(), first->debugID() + 1);
}

TEST_F(VideoRendererTest, CreationFailsForFilesWithoutAPlayableVideoTrack) {
    auto soundOnly = VideoRenderer::create(root, clips().soundOnly, nullptr, {.clock = clock, .isScreenLocked = {}});
    ASSERT_FALSE(soundOnly);
    EXPECT_EQ(soundOnly.error().message, "No video track found in sound.m4a");
    EXPECT_EQ(soundOnly.error().domain, VideoRenderer::kCorruptFileErrorDomain);
    EXPECT_EQ(soundOnly.error().code, VideoRenderer::kFileReadCorruptFile);

    auto garbage = VideoRenderer::create(root, clips().garbage, nullptr, {.clock = clock, .isScreenLocked = {}});
    ASSERT_FALSE(garbage);
    EXPECT_FALSE(garbage.error().message.empty());
    EXPECT_TRUE(root->sublayers().empty()) << "nothing is put into the tree";
}

TEST_F(VideoRendererTest, AThousandLoopSeamsShowEveryFrameOnceInOrderOnOneTimeline) {
    auto renderer = make(clips().loop);
    ASSERT_TRUE(renderer);
    renderer->start();
    advance(kFrame / 2);
    constexpr int kPasses = 1001;
    int wrong = 0;
    std::string firstWrong;
    for (int pass = 0; pass < kPasses; ++pass) {
        for (int frame = 0; frame < PlaybackClips::kFramesPerPass; ++frame) {
            const auto shown = shownFrame();
            if (shown != frame && wrong++ == 0) {
                firstWrong = "pass " + std::to_string(pass) + " frame " + std::to_string(frame) + " showed " +
                             (shown ? std::to_string(*shown) : std::string("nothing"));
            }
            // Pass k begins at k times the clip's length on the timeline.
            if (frame == 2) {
                const MediaTime offset = renderer->playbackState().ptsOffset;
                if (offset != MediaTime(2 * pass, 1) && wrong++ == 0) {
                    firstWrong = "pass " + std::to_string(pass) + " begins at " + offset.description();
                }
            }
            advance(kFrame);
        }
    }
    EXPECT_EQ(wrong, 0) << firstWrong;
    EXPECT_EQ(logCount("Next reader not ready"), 0u) << "every pass was prepared ahead";
}

TEST_F(VideoRendererTest, AVariantTakesOverExactlyAtTheLoopBoundary) {
    auto renderer = make(clips().loop);
    ASSERT_TRUE(renderer);
    std::filesystem::path chosen = clips().variant;
    std::mutex chosenLock;
    renderer->setVariantSelector([&]() -> std::optional<std::filesystem::path> {
        std::lock_guard guard(chosenLock);
        return chosen;
    });
    renderer->start();
    advance(kFrame / 2);
    EXPECT_EQ(playFrames(30), countingFrom(0, 30));
    EXPECT_EQ(playFrames(5), countingFrom(1000, 5));
    {
        std::lock_guard guard(chosenLock);
        chosen = clips().loop;
    }
    // The pass after this one was prepared while the selector still named the variant.
    EXPECT_EQ(playFrames(25), countingFrom(1005, 25));
    EXPECT_EQ(playFrames(30), countingFrom(1000, 30));
    EXPECT_EQ(playFrames(30), countingFrom(0, 30));
    EXPECT_EQ(renderer->playbackState().ptsOffset, MediaTime(8, 1));
    EXPECT_EQ(logCount("  [Renderer] Switched variant: variant.mp4"), 1u) << "a repeat of the same file is no switch";
    EXPECT_EQ(logCount("  [Renderer] Switched variant: loop.mp4"), 1u);

    // A variant without a video track: the current file plays on.
    {
        std::lock_guard guard(chosenLock);
        chosen = clips().soundOnly;
    }
    EXPECT_EQ(playFrames(60), joined(countingFrom(0, 30), countingFrom(0, 30)));
    EXPECT_GE(logCount("  [Renderer] No video track in variant: sound.m4a"), 1u);
}

TEST_F(VideoRendererTest, ADecodingFailureIsRebuiltFromTheStartAndPlayingGoesOn) {
    auto renderer = make(clips().damaged);
    ASSERT_TRUE(renderer);
    renderer->start();
    advance(kFrame / 2);
    const auto shown = playFrames(90);
    EXPECT_GE(logCount("  [Renderer] Status failed: "), 1u);
    EXPECT_GE(logCount(", recovering"), 1u);
    EXPECT_GE(logCount("] seamless=false asset=damaged.mp4"), 1u);

    // Each failure starts the file over from frame 0 on a timeline from zero; between them the
    // frames count up one by one and nothing of the damaged part is ever shown.
    int restarts = 0;
    std::size_t shownAfterLastRestart = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        ASSERT_TRUE(shown[i]) << "at " << i;
        EXPECT_LT(*shown[i], PlaybackClips::kDamagedFrom) << "at " << i;
        if (i == 0) continue;
        if (*shown[i] == 0 && *shown[i - 1] != 0) {
            ++restarts;
            shownAfterLastRestart = 0;
        } else {
            EXPECT_EQ(*shown[i], *shown[i - 1] + 1) << "at " << i;
            ++shownAfterLastRestart;
        }
    }
    EXPECT_GE(restarts, 2) << "recovered more than once";
    EXPECT_GE(shownAfterLastRestart, 3u) << "plays on after the last rebuild";
    EXPECT_NE(renderer->displayLayer()->sampleBufferRenderer()->status(), platform::media::SampleBufferRenderer::Status::failed);
}

// On the system clock, with every caller on a thread of its own, as the host's requests, the
// policy loop and the preference handler call a renderer; what holds is that nothing is torn
// and the stop is final (the thread sanitizer's builds check the rest).
TEST_F(VideoRendererTest, CallersOnManyThreadsAtOnceLeaveItConsistent) {
    auto made = VideoRenderer::create(root, clips().loop, nullptr, {.clock = nullptr, .isScreenLocked = [] { return false; }});
    ASSERT_TRUE(made);
    auto renderer = *made;
    renderer->start();
    const std::filesystem::path files[] = {clips().loop, clips().variant, clips().second};
    std::vector<std::thread> callers;
    callers.emplace_back([&] {
        for (int i = 0; i < 40; ++i) renderer->applyPolicy(i % 2 ? PlaybackPolicy::full : PlaybackPolicy::paused, i % 3 == 0);
    });
    callers.emplace_back([&] {
        for (int i = 0; i < 12; ++i) renderer->switchVideo(files[i % 3]);
    });
    callers.emplace_back([&] {
        for (int i = 0; i < 40; ++i) {
            renderer->setVariantSelector([&files, i]() -> std::optional<std::filesystem::path> { return files[i % 3]; });
            (void)renderer->playbackState();
        }
    });
    callers.emplace_back([&] {
        for (int i = 0; i < 10; ++i) renderer->configurePreservedDesktop(1, i % 2 == 0, false);
    });
    for (auto& caller : callers) caller.join();
    const auto beforeStop = renderer->playbackState();
    EXPECT_TRUE(beforeStop.isRunning);
    renderer->stop();
    const auto stopped = renderer->playbackState();
    EXPECT_FALSE(stopped.isRunning);
    EXPECT_TRUE(root->sublayers().empty());
}

}  // namespace
}  // namespace orvane::ext::testing
