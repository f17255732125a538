#include "platform/media/SampleBufferRenderer.h"

#include "platform/dispatch/ManualClock.h"
#include "tests/fixtures/FramePattern.h"
#include "tests/media/MediaFixtures.h"
#include "tests/fixtures/MediaSamples.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace orvane::platform::media {
namespace {

using namespace std::chrono_literals;
using dispatch::DispatchQueue;
using dispatch::ManualClock;
using test::frameNumberOf;
using test::MediaFixtures;
using test::readAllSamples;

// A renderer and its timebase on one manual clock.
struct Playback {
    explicit Playback(SampleBufferRenderer::Settings settings = {}) {
        settings.clock = clock;
        renderer = SampleBufferRenderer::create(settings);
        renderer->setControlTimebase(timebase);
    }

    // Lets the decoder finish what it can, moves the clock, and runs what that made possible
    // (frames falling due, the decoder going on, the feed being called) until nothing moves.
    void advance(dispatch::Duration step) {
        renderer->waitUntilDecoderIdle();
        clock->advance(step);
        do {
            renderer->waitUntilDecoderIdle();
        } while (clock->runUntilIdle() > 0);
    }
    void settle() { advance(dispatch::Duration::zero()); }
    std::optional<int> shownFrame() { return frameNumberOf(renderer->displayedFrame()); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Timebase> timebase = Timebase::create(clock);
    std::shared_ptr<SampleBufferRenderer> renderer;
};

SampleBuffer displayedAtOnce(SampleBuffer sample) {
    sample.setDisplayImmediately(true);
    return sample;
}

TEST(SampleBufferRenderer, ShowsTheFrameTheTimebaseHasReached) {
    Playback playback;
    const auto pass = readAllSamples(MediaFixtures::shared().square);  // 60 frames at 30 fps
    // Two passes, as a looping feed enqueues them: the second keeps the decoder fed past the
    // first pass's end.
    for (const auto& sample : pass) playback.renderer->enqueue(sample);
    for (const auto& sample : test::shifted(pass, MediaTime(2, 1))) playback.renderer->enqueue(sample);
    // The timebase stands at zero, where frame 0 is due.
    playback.settle();
    EXPECT_EQ(playback.shownFrame(), 0);

    playback.timebase->setRate(1);
    // Halfway through each frame, then exactly at each frame's start.
    playback.advance(std::chrono::microseconds(16'667));
    for (int frame = 0; frame < 60; ++frame) {
        EXPECT_EQ(playback.shownFrame(), frame) << "at " << playback.timebase->time().seconds();
        playback.advance(std::chrono::microseconds(33'333));
    }
    EXPECT_EQ(playback.shownFrame(), 0) << "the second pass starts over";

    // A stop holds the picture; the timebase is what decides.
    playback.timebase->setRate(0);
    playback.advance(1s);
    EXPECT_EQ(playback.shownFrame(), 0);
    playback.timebase->setTime(MediaTime(2 + 1, 1));
    playback.settle();
    EXPECT_EQ(playback.shownFrame(), 30);
}

TEST(SampleBufferRenderer, TheLastFramesOfAFeedThatEndsAreShownWhenOverdue) {
    Playback playback;
    for (const auto& sample : readAllSamples(MediaFixtures::shared().square)) playback.renderer->enqueue(sample);
    playback.timebase->setRateAndTime(1, MediaTime(59, 30));
    // The decoder keeps its last frames back for reordering until it is told there are no
    // more; with nothing more coming they go out a moment after they fell due.
    playback.advance(100ms);
    EXPECT_EQ(playback.shownFrame(), 59);
}

TEST(SampleBufferRenderer, DisplayImmediatelySamplesShowWithoutATimebase) {
    const auto pass = readAllSamples(MediaFixtures::shared().square);
    for (bool withTimebase : {false, true}) {
        Playback playback;
        if (!withTimebase) playback.renderer->setControlTimebase(nullptr);
        // Far in the future for the timebase, which stands at zero.
        SampleBuffer first = pass.front().copyWithNewTiming({MediaTime(1, 30), MediaTime(100, 1), MediaTime(100, 1)});
        playback.renderer->enqueue(displayedAtOnce(first));
        playback.settle();
        EXPECT_EQ(playback.shownFrame(), 0) << "a single key frame is shown at once; timebase: " << withTimebase;

        // A picture sample needs no decoding.
        auto picture = std::make_shared<graphics::Image>(test::FramePattern::make({64, 64}, 1234));
        playback.renderer->enqueue(displayedAtOnce(SampleBuffer::makeImageSample(picture, {MediaTime::invalid(), MediaTime(200, 1), MediaTime::invalid()})));
        playback.settle();
        EXPECT_EQ(playback.shownFrame(), 1234);
    }

    // The stream after a display-immediately first sample decodes on unharmed, as a rebuild
    // feeds it.
    Playback playback;
    playback.renderer->enqueue(displayedAtOnce(pass.front()));
    playback.settle();
    EXPECT_EQ(playback.shownFrame(), 0);
    for (std::size_t i = 1; i < pass.size(); ++i) playback.renderer->enqueue(pass[i]);
    playback.timebase->setRateAndTime(0, MediaTime(20, 30));
    playback.settle();
    EXPECT_EQ(playback.shownFrame(), 20);
}

TEST(SampleBufferRenderer, ReadinessIsTheFeedsBrakeAndTheBlockRunsWhileRequested) {
    Playback playback({.sampleQueueLimit = 4, .frameQueueLimit = 2, .clock = nullptr});
    const auto pass = readAllSamples(MediaFixtures::shared().square);
    const DispatchQueue feedQueue("feed", playback.clock);
    std::size_t next = 0;
    int calls = 0;
    auto& renderer = playback.renderer;
    renderer->requestMediaDataWhenReady(feedQueue, [&] {
        feedQueue.assertCurrent();
        ++calls;
        while (renderer->isReadyForMoreMediaData() && next < pass.size()) renderer->enqueue(pass[next++]);
        if (next == pass.size()) renderer->stopRequestingMediaData();
    });
    playback.settle();
    EXPECT_GE(calls, 1);
    // The timebase stands at zero: the decoder holds two frames and then stops, so the queue
    // stays full and the feed is held back.
    EXPECT_FALSE(renderer->isReadyForMoreMediaData());
    EXPECT_LT(next, 12u);
    const int callsWhileHeld = calls;
    playback.settle();
    EXPECT_EQ(calls, callsWhileHeld) << "not called again while not ready";

    playback.timebase->setRate(1);
    for (int step = 0; step < 40; ++step) playback.advance(std::chrono::nanoseconds(1'000'000'000 / 30));
    playback.advance(std::chrono::milliseconds(10));
    EXPECT_GT(calls, callsWhileHeld);
    EXPECT_GT(next, 40u) << "the feed kept up as frames were shown";
    EXPECT_EQ(playback.shownFrame(), 40);

    // After stopRequestingMediaData the block is not called again.
    renderer->stopRequestingMediaData();
    const int callsAtStop = calls;
    for (int step = 0; step < 10; ++step) playback.advance(std::chrono::microseconds(33'333));
    EXPECT_EQ(calls, callsAtStop);
}

TEST(SampleBufferRenderer, AFullQueueIsReadyAgainOnceHalfOfItWasTaken) {
    // The feeder is called once per few samples, not once per sample the decoder takes.
    Playback playback({.sampleQueueLimit = 4, .frameQueueLimit = 2, .clock = nullptr});
    const auto pass = readAllSamples(MediaFixtures::shared().square);
    const DispatchQueue feedQueue("feed", playback.clock);
    std::size_t next = 0;
    std::vector<std::size_t> enqueuedPerCall;
    auto& renderer = playback.renderer;
    renderer->requestMediaDataWhenReady(feedQueue, [&] {
        std::size_t enqueued = 0;
        while (renderer->isReadyForMoreMediaData() && next < pass.size()) {
            renderer->enqueue(pass[next++]);
            ++enqueued;
        }
        enqueuedPerCall.push_back(enqueued);
    });
    playback.timebase->setRate(1);
    for (int step = 0; step < 40; ++step) playback.advance(std::chrono::nanoseconds(1'000'000'000 / 30));
    renderer->stopRequestingMediaData();
    ASSERT_LT(next, pass.size()) << "the pass did not run out";
    ASSERT_GE(enqueuedPerCall.size(), 5u);
    EXPECT_EQ(enqueuedPerCall.front(), 4u) << "the first call fills the queue";
    for (std::size_t call = 1; call < enqueuedPerCall.size(); ++call) {
        EXPECT_GE(enqueuedPerCall[call], 2u) << "call " << call;
    }
}

TEST(SampleBufferRenderer, AnObserverIsToldOfEachFrameAsItFallsDue) {
    // Without an observer frames become displayed when asked for; an observer is woken for
    // each one without anybody asking.
    Playback playback;
    const auto pass = readAllSamples(MediaFixtures::shared().square);
    for (const auto& sample : pass) playback.renderer->enqueue(sample);
    std::atomic<int> told = 0;
    auto observation = playback.renderer->observeDisplayedFrameChanges([&] { ++told; });
    playback.settle();
    const int before = told;
    playback.timebase->setRate(1);
    playback.advance(std::chrono::microseconds(16'667));
    for (int frame = 1; frame <= 20; ++frame) playback.advance(std::chrono::microseconds(33'333));
    EXPECT_EQ(told - before, 20);
    EXPECT_EQ(playback.shownFrame(), 20);

    observation.reset();
    const int afterReset = told;
    playback.advance(std::chrono::microseconds(33'333 * 5));
    EXPECT_EQ(told, afterReset);
    EXPECT_EQ(playback.shownFrame(), 25) << "the screen still follows the timebase when asked";
}

TEST(SampleBufferRenderer, TheKeyFrameThatStartsAnEmptyScreenNeedsNoLaterSamples) {
    // The clip reorders frames, so a decoder gives its first picture up only after more samples;
    // a screen showing nothing gets it from the key frame by itself, and then every frame in
    // order.
    const auto pass = readAllSamples(MediaFixtures::shared().square);
    for (bool removingFlushFirst : {false, true}) {
        Playback playback;
        if (removingFlushFirst) {
            for (const auto& sample : pass) playback.renderer->enqueue(sample);
            playback.timebase->setTime(MediaTime(10, 30));
            playback.settle();
            playback.renderer->flushWithRemovalOfDisplayedImage(true, nullptr);
            playback.timebase->setTime(MediaTime::zero());
            playback.settle();
            ASSERT_EQ(playback.renderer->displayedFrame(), nullptr);
        }
        playback.renderer->enqueue(pass.front());
        playback.settle();
        EXPECT_EQ(playback.shownFrame(), 0);

        for (std::size_t i = 1; i < 12; ++i) playback.renderer->enqueue(pass[i]);
        playback.timebase->setRate(1);
        for (int frame = 1; frame <= 6; ++frame) {
            playback.advance(std::chrono::microseconds(33'334));
            EXPECT_EQ(playback.shownFrame(), frame) << (removingFlushFirst ? "after a removing flush" : "new renderer");
        }
    }
}

TEST(SampleBufferRenderer, FlushKeepsOrRemovesTheDisplayedImage) {
    const auto pass = readAllSamples(MediaFixtures::shared().square);
    for (bool remove : {false, true}) {
        Playback playback;
        for (const auto& sample : pass) playback.renderer->enqueue(sample);
        playback.timebase->setTime(MediaTime(10, 30));
        playback.settle();
        ASSERT_EQ(playback.shownFrame(), 10);

        std::atomic<int> completions = 0;
        playback.renderer->flushWithRemovalOfDisplayedImage(remove, [&] { ++completions; });
        playback.settle();
        EXPECT_EQ(completions, 1);
        if (remove) {
            EXPECT_EQ(playback.renderer->displayedFrame(), nullptr);
        } else {
            EXPECT_EQ(playback.shownFrame(), 10) << "the last picture stays";
        }
        EXPECT_TRUE(playback.renderer->isReadyForMoreMediaData());

        // Held samples are gone: moving the timebase on shows nothing new until fed again, from
        // a key frame.
        playback.timebase->setTime(MediaTime(20, 30));
        playback.settle();
        EXPECT_EQ(playback.shownFrame(), remove ? std::nullopt : std::optional<int>(10));
        for (const auto& sample : pass) playback.renderer->enqueue(sample);
        playback.settle();
        EXPECT_EQ(playback.shownFrame(), 20);
    }
}

TEST(SampleBufferRenderer, ACorruptClipFailsTheRendererUntilAFlush) {
    Playback playback;
    const DispatchQueue feedQueue("feed", playback.clock);
    int callsAfterFailure = 0;
    playback.renderer->requestMediaDataWhenReady(feedQueue, [&] {
        if (playback.renderer->status() == SampleBufferRenderer::Status::failed) ++callsAfterFailure;
    });
    for (const auto& sample : readAllSamples(MediaFixtures::shared().damaged)) playback.renderer->enqueue(sample);
    playback.timebase->setRate(1);
    playback.advance(2s);

    EXPECT_EQ(playback.renderer->status(), SampleBufferRenderer::Status::failed);
    ASSERT_TRUE(playback.renderer->error());
    EXPECT_FALSE(playback.renderer->error()->message.empty());
    EXPECT_TRUE(playback.renderer->requiresFlushToResumeDecoding());
    EXPECT_GE(callsAfterFailure, 1) << "the feeder learns of the failure";
    const auto shown = playback.shownFrame();
    ASSERT_TRUE(shown);
    EXPECT_LT(*shown, 35) << "nothing of the damaged part is shown";

    playback.renderer->flush();
    EXPECT_EQ(playback.renderer->status(), SampleBufferRenderer::Status::unknown);
    EXPECT_FALSE(playback.renderer->requiresFlushToResumeDecoding());
    for (const auto& sample : readAllSamples(MediaFixtures::shared().square)) playback.renderer->enqueue(sample);
    playback.timebase->setRateAndTime(0, MediaTime(5, 30));
    playback.settle();
    EXPECT_EQ(playback.renderer->status(), SampleBufferRenderer::Status::rendering);
    EXPECT_EQ(playback.shownFrame(), 5);
}

TEST(SampleBufferRenderer, DoNotDisplaySamplesAreDecodedButNeverShown) {
    // A player resuming at frame 15 reads from the key frame at 0 and hides what comes before.
    Playback playback;
    for (auto sample : readAllSamples(MediaFixtures::shared().square)) {
        if (sample.presentationTime() < MediaTime(15, 30)) sample.setDoNotDisplay(true);
        if (sample.presentationTime() == MediaTime::zero()) sample.setDisplayImmediately(true);
        playback.renderer->enqueue(sample);
    }
    playback.timebase->setTime(MediaTime(10, 30));
    playback.settle();
    EXPECT_EQ(playback.renderer->displayedFrame(), nullptr) << "nothing before frame 15 reaches the screen";
    playback.timebase->setTime(MediaTime(20, 30));
    playback.settle();
    EXPECT_EQ(playback.shownFrame(), 20) << "the frames after them decode on the hidden ones";

    auto picture = std::make_shared<graphics::Image>(test::FramePattern::make({64, 64}, 99));
    SampleBuffer hidden = SampleBuffer::makeImageSample(picture, {MediaTime::invalid(), MediaTime::zero(), MediaTime::invalid()});
    hidden.setDisplayImmediately(true);
    hidden.setDoNotDisplay(true);
    playback.renderer->enqueue(hidden);
    playback.settle();
    EXPECT_EQ(playback.shownFrame(), 20);
}

}  // namespace
}  // namespace orvane::platform::media
