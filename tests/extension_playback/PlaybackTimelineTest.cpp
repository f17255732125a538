// The timeline arithmetic of the seamless loop and the eased ramp rates, without any decoding.

#include "AurivexExtension/PlaybackTimeline.h"
#include "AurivexExtension/RateRamp.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvane::ext {
namespace {

using platform::media::MediaTime;
using platform::media::SampleBuffer;

// Feeds hand-made samples to PlaybackTimeline and checks where they land on one continuous line of
// time, then checks RateRamp's values on their own. The usual order of calls is restart for a
// file, place and then account for each sample, and beginNextPass, which starts the next pass at
// the latest end accounted for. Only the times matter here, so the samples share one tiny picture.
// This helper takes presentation, decode and duration, while the sample's timing lists the
// duration first.
SampleBuffer sampleAt(MediaTime presentation, MediaTime decode, MediaTime duration) {
    static const auto picture = std::make_shared<const platform::graphics::Image>(platform::graphics::PixelSize{2, 2});
    return SampleBuffer::makeImageSample(picture, {duration, presentation, decode});
}

// One frame is 512/15360, which is 1/30 s, so frames(60) is 30720/15360, or 2 s.
MediaTime frames(int count) { return MediaTime(count * 512, 15360); }  // 30 fps in an MP4's time base

TEST(PlaybackTimeline, EachPassBeginsWhereTheLastEnqueuedSampleEnds) {
    PlaybackTimeline timeline;
    timeline.restart("a.mp4");
    // A first pass of 60 frames in decode order with reordered frames: the latest end is what counts.
    for (int frame : {0, 3, 1, 2, 6, 4, 5}) {
        const SampleBuffer placed = timeline.place(sampleAt(frames(frame), frames(frame - 1), frames(1)));
        EXPECT_EQ(placed.presentationTime(), frames(frame)) << "the first pass keeps the file's own times";
        timeline.account(placed);
    }
    // Frame 6 has the latest end, frames(7), although frame 5 was the last to be accounted for.
    EXPECT_EQ(timeline.lastEnqueuedEnd(), frames(7));
    // Frame 59 ends at 60/30, which is 2 s. The frames in between can be left out because only the
    // latest end counts.
    timeline.account(timeline.place(sampleAt(frames(59), frames(58), frames(1))));
    EXPECT_EQ(timeline.lastEnqueuedEnd(), MediaTime(2, 1));

    for (int pass = 1; pass <= 3; ++pass) {
        timeline.beginNextPass("a.mp4");
        // Each pass adds the clip's 2 s, so the offsets are 2, 4 and 6 s.
        EXPECT_EQ(timeline.ptsOffset(), MediaTime(2 * pass, 1));
        const SampleBuffer first = timeline.place(sampleAt(frames(0), frames(-1), frames(1)));
        EXPECT_EQ(first.presentationTime(), MediaTime(2 * pass, 1));
        // The decode time moves by the same offset as the presentation time, so the first frame is
        // still decoded one frame before it is shown.
        EXPECT_EQ(first.decodeTime(), MediaTime(2 * pass, 1) - frames(1));
        EXPECT_EQ(first.duration(), frames(1));
        timeline.account(first);
        timeline.account(timeline.place(sampleAt(frames(59), frames(58), frames(1))));
        EXPECT_EQ(timeline.lastEnqueuedEnd(), MediaTime(2 * pass + 2, 1));
    }
    timeline.restart("b.mp4");
    // A restart forgets the earlier passes, and the new file starts at zero again.
    EXPECT_EQ(timeline.ptsOffset(), MediaTime::zero());
    EXPECT_EQ(timeline.lastEnqueuedEnd(), MediaTime::zero());
}

TEST(PlaybackTimeline, SamplesWithMissingTimesAreCountedSafely) {
    PlaybackTimeline timeline;
    timeline.restart("a.mp4");
    // One frame is accounted for, so the pass that begins next has an offset of frames(1), and a
    // sample at zero moves there.
    timeline.account(sampleAt(frames(0), frames(0), frames(1)));
    timeline.beginNextPass("a.mp4");

    // No valid decode time: it stays invalid after re-timing, the rest moves.
    const SampleBuffer noDecodeTime = timeline.place(sampleAt(frames(0), MediaTime::invalid(), frames(1)));
    EXPECT_FALSE(noDecodeTime.decodeTime().isValid());
    EXPECT_EQ(noDecodeTime.presentationTime(), frames(1));

    struct Case {
        MediaTime presentation;
        MediaTime duration;
        std::optional<MediaTime> end;
    };
    // A missing, zero or negative duration counts as 1/60 s, so the end always lies after the
    // start: 2/30 + 1/60 gives 5/60 s. Without a presentation time there is no end at all.
    const Case cases[] = {
        {frames(2), frames(1), frames(3)},
        {frames(2), MediaTime::invalid(), frames(2) + MediaTime(1, 60)},
        {frames(2), MediaTime::zero(), frames(2) + MediaTime(1, 60)},
        {frames(2), MediaTime(-1, 30), frames(2) + MediaTime(1, 60)},
        {MediaTime::invalid(), frames(1), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlaybackTimeline::sampleEnd(sampleAt(c.presentation, MediaTime::invalid(), c.duration)), c.end)
            << c.presentation.description() << " + " << c.duration.description();
    }

    // A sample without a presentation time leaves the end alone; an earlier end never lowers it.
    const MediaTime before = timeline.lastEnqueuedEnd();
    timeline.account(timeline.place(sampleAt(MediaTime::invalid(), frames(5), frames(1))));
    timeline.account(timeline.place(sampleAt(MediaTime(-5, 1), frames(5), frames(1))));
    EXPECT_EQ(timeline.lastEnqueuedEnd(), before);
}

TEST(PlaybackTimeline, ATimeOnScreenMapsBackIntoThePassThatShowsIt) {
    PlaybackTimeline timeline;
    // Before the first restart there is no pass that a time could belong to.
    EXPECT_FALSE(timeline.locate(MediaTime(1, 1)));
    timeline.restart("a.mp4");
    // The last frame of a 2 s file starts one frame before 2 s and ends exactly there, so this one
    // sample gives the pass its full length.
    timeline.account(sampleAt(MediaTime(2, 1) - frames(1), frames(58), frames(1)));
    timeline.beginNextPass("a.mp4");  // 2 s
    timeline.account(timeline.place(sampleAt(MediaTime(2, 1) - frames(1), frames(58), frames(1))));
    timeline.beginNextPass("b.mp4");  // 4 s: a variant, fed ahead of the screen

    // 3.9 s falls in the pass from 2 s to 4 s, which puts it 1.9 s into the file. In the same way
    // 4.5 s, further down, is 0.5 s into the variant that starts at 4 s.
    const auto inSecondPass = timeline.locate(MediaTime(39, 10));
    ASSERT_TRUE(inSecondPass);
    EXPECT_EQ(inSecondPass->file, "a.mp4");
    EXPECT_EQ(inSecondPass->passStart, MediaTime(2, 1));
    EXPECT_EQ(inSecondPass->positionInFile, MediaTime(19, 10));
    const auto inVariant = timeline.locate(MediaTime(9, 2));
    ASSERT_TRUE(inVariant);
    EXPECT_EQ(inVariant->file, "b.mp4");
    EXPECT_EQ(inVariant->positionInFile, MediaTime(1, 2));

    // Resuming inside the second pass drops the pass fed ahead; samples before the resume
    // point are decoded but not shown, the rest as usual, and the next pass continues the line.
    timeline.resumeInPass("a.mp4", MediaTime(2, 1), MediaTime(39, 10));
    // The offset returns to the start of the pass, but the end is set to the resume point, so the
    // two differ until samples reach beyond 3.9 s.
    EXPECT_EQ(timeline.ptsOffset(), MediaTime(2, 1));
    EXPECT_EQ(timeline.lastEnqueuedEnd(), MediaTime(39, 10));
    // Placed at 0 + 2 = 2 s, before the resume point, so it is marked as not for display.
    const SampleBuffer preroll = timeline.place(sampleAt(MediaTime::zero(), frames(-1), frames(1)));
    EXPECT_TRUE(preroll.doNotDisplay());
    EXPECT_EQ(preroll.presentationTime(), MediaTime(2, 1));
    // 1.9 + 2 is exactly 3.9 s, and a sample right at the resume point is already shown.
    const SampleBuffer shown = timeline.place(sampleAt(MediaTime(19, 10), frames(56), frames(1)));
    EXPECT_FALSE(shown.doNotDisplay());
    timeline.account(preroll);
    EXPECT_EQ(timeline.lastEnqueuedEnd(), MediaTime(39, 10)) << "never lowered by the key frame before the point";
    timeline.account(timeline.place(sampleAt(MediaTime(2, 1) - frames(1), frames(58), frames(1))));
    timeline.beginNextPass("a.mp4");
    // The last frame ended at 4 s, so the next pass begins there, and its first sample lies past
    // the resume point and is shown.
    EXPECT_EQ(timeline.ptsOffset(), MediaTime(4, 1));
    EXPECT_FALSE(timeline.place(sampleAt(MediaTime::zero(), frames(-1), frames(1))).doNotDisplay());
    // The same time belonged to b.mp4 before the resume, so this confirms that the pass fed ahead
    // was dropped.
    EXPECT_EQ(timeline.locate(MediaTime(9, 2))->file, "a.mp4");
}

TEST(RateRamp, FollowsTheCubicEaseBothWays) {
    // With t as step/240, the first half follows 4 times t cubed: step 120 gives 4 * 0.125 = 0.5.
    EXPECT_DOUBLE_EQ(RateRamp::eased(1), 4.0 / (240.0 * 240.0 * 240.0));
    EXPECT_DOUBLE_EQ(RateRamp::eased(120), 0.5);
    EXPECT_DOUBLE_EQ(RateRamp::eased(240), 1.0);
    EXPECT_DOUBLE_EQ(RateRamp::downRate(1), 1 - 4.0 / (240.0 * 240.0 * 240.0));
    EXPECT_DOUBLE_EQ(RateRamp::downRate(120), 0.5);
    EXPECT_DOUBLE_EQ(RateRamp::downRate(240), 0.0);
    EXPECT_DOUBLE_EQ(RateRamp::upRate(240), 1.0);
    // The second half mirrors the first. At step 180 t is 0.75, and 1 - 0.5 cubed / 2 gives
    // 0.9375.
    EXPECT_DOUBLE_EQ(RateRamp::upRate(180), 1 - 0.5 * 0.5 * 0.5 / 2);
    // Stops one short of kSteps because each step is compared with the next. The rate must rise at
    // every step, and the two directions must add up to 1.
    for (int step = 1; step < RateRamp::kSteps; ++step) {
        EXPECT_LT(RateRamp::upRate(step), RateRamp::upRate(step + 1)) << step;
        EXPECT_DOUBLE_EQ(RateRamp::downRate(step) + RateRamp::upRate(step), 1.0) << step;
    }
}

}  // namespace
}  // namespace orvane::ext
