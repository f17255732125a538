/*
 * Asks ImageGenerator for pictures at given times and checks which frame comes back, at what size
 * and which way up. The clips carry their frame number in the picture, so the tests identify a
 * frame by its pixels and not just by the time reported with it. Size and transform settings apply
 * to the imageAt calls made after them, and an unusable asset shows itself in imageAt, not in the
 * constructor.
 */
#include "platform/media/ImageGenerator.h"

#include "platform/graphics/ImageOrientation.h"
#include "tests/fixtures/ClipGenerator.h"
#include "tests/fixtures/FramePattern.h"
#include "tests/fixtures/TemporaryFolder.h"
#include "tests/media/MediaFixtures.h"

#include <gtest/gtest.h>

namespace orvane::platform::media {
namespace {

using graphics::ImageOrientation;
using graphics::PixelSize;
using test::MediaFixtures;
using test::FramePattern::readFrameNumber;
using test::FramePattern::readOrientation;

TEST(ImageGenerator, ShowsTheFrameOnScreenAtEachTime) {
    const ImageGenerator generator(Asset::open(MediaFixtures::shared().square));  // 60 frames at 30 fps
    struct Case {
        MediaTime time;
        int frame;
    };
    std::vector<Case> cases = {
        {MediaTime(10, 1), 59},  // past the end: the last frame
        {MediaTime(-1, 1), 0},   // before the start: the first frame
    };
    // Every frame's start and middle, across both key frames and the reordered frames around them.
    for (int frame = 0; frame < 60; ++frame) {
        cases.push_back({MediaTime(frame, 30), frame});
        // The middle of a frame still shows that frame: for frame 7 this is 15/60 = 0.25 s,
        // between its start at 7/30 and the next at 8/30.
        cases.push_back({MediaTime(2 * frame + 1, 60), frame});
    }
    for (const auto& c : cases) {
        auto generated = generator.imageAt(c.time);
        ASSERT_TRUE(generated) << c.time.description() << ": " << generated.error().message;
        EXPECT_EQ(readFrameNumber(generated->image), c.frame) << c.time.description();
        // The actual time is the start of the frame shown, not the time asked for: 15/60 gives
        // 7/30, and 10 s gives 59/30.
        EXPECT_EQ(generated->actualTime, MediaTime(c.frame, 30)) << c.time.description() << " gave "
                                                                  << generated->actualTime.description();
        EXPECT_EQ(generated->image.size(), (PixelSize{64, 64}));
    }
}

TEST(ImageGenerator, FramesOfAMegabyteAndMoreAreDecodedAsSmallOnesAre) {
    // 1280x720 pictures fill large pages; the reordered frames keep several alive at once.
    test::TemporaryFolder folder;
    const auto clip = folder.path() / "hd.mp4";
    // At 4:2:0 a frame takes 1280 x 720 x 1.5 = 1,382,400 bytes, which is above a megabyte.
    ASSERT_TRUE(test::ClipGenerator::writeClip(clip, {.size = {1280, 720}, .frameCount = 12}).ok());
    const Asset asset = Asset::open(clip);
    EXPECT_TRUE(asset.isPlayable());
    const ImageGenerator generator(asset);
    // The first, a middle and the last of the 12 frames.
    for (int frame : {0, 5, 11}) {
        auto generated = generator.imageAt(MediaTime(frame, 30));
        ASSERT_TRUE(generated) << generated.error().message;
        EXPECT_EQ(readFrameNumber(generated->image), frame);
        EXPECT_EQ(generated->image.size(), (PixelSize{1280, 720}));
    }
}

TEST(ImageGenerator, FractionalFrameRatesAndNumberOffsets) {
    const ImageGenerator generator(Asset::open(MediaFixtures::shared().ntsc));
    auto first = generator.imageAt(MediaTime::zero());
    ASSERT_TRUE(first) << first.error().message;
    // This clip numbers its frames from 100, so the picture at time zero reads 100 and the one
    // seven frame lengths later reads 107.
    EXPECT_EQ(readFrameNumber(first->image), 100);
    auto seventh = generator.imageAt(MediaTime(7 * 1001, 30000));
    ASSERT_TRUE(seventh) << seventh.error().message;
    EXPECT_EQ(readFrameNumber(seventh->image), 107);
}

TEST(ImageGenerator, StreamsWithoutContainerAreReadFromTheStart) {
    const ImageGenerator generator(Asset::open(MediaFixtures::shared().bare));
    // One generator answers all three times, although the stream's length is unknown.
    for (int frame : {0, 4, 9}) {
        auto generated = generator.imageAt(MediaTime(frame, 30));
        ASSERT_TRUE(generated) << generated.error().message;
        EXPECT_EQ(readFrameNumber(generated->image), frame);
    }
}

TEST(ImageGenerator, MaximumSizeShrinksKeepingAspectAndNeverEnlarges) {
    ImageGenerator generator(Asset::open(MediaFixtures::shared().ntsc));  // 48 x 32
    struct Case {
        PixelSize maximum, expected;
    };
    // A side of 0 sets no bound. For {0, 16} the height gives 16 / 32 = 0.5, so the width becomes
    // 24; {480, 320} would allow a factor of 10, but the picture stays at 48 x 32.
    const Case cases[] = {
        {{24, 24}, {24, 16}},
        {{0, 16}, {24, 16}},
        {{480, 320}, {48, 32}},
        {{}, {48, 32}},
    };
    for (const auto& c : cases) {
        // The same generator is reused, so the empty size at the end also shows that an earlier
        // bound can be lifted.
        generator.setMaximumSize(c.maximum);
        auto generated = generator.imageAt(MediaTime::zero());
        ASSERT_TRUE(generated) << generated.error().message;
        EXPECT_EQ(generated->image.size(), c.expected) << c.maximum.width << "x" << c.maximum.height;
        EXPECT_EQ(readFrameNumber(generated->image), 100);
    }
}

TEST(ImageGenerator, AppliesThePreferredTransformOnlyWhenAsked) {
    ImageGenerator generator(Asset::open(MediaFixtures::shared().rotated));  // 64 x 48 stored, quarter turn clockwise
    // Without the setting the picture comes as stored, unturned and at 64 x 48.
    auto stored = generator.imageAt(MediaTime(3, 30));
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(stored->image.size(), (PixelSize{64, 48}));
    EXPECT_EQ(readOrientation(stored->image), ImageOrientation::up);
    EXPECT_EQ(readFrameNumber(stored->image), 3);

    generator.setAppliesPreferredTrackTransform(true);
    generator.setMaximumSize({24, 100});  // the bound applies to the turned picture
    auto turned = generator.imageAt(MediaTime(3, 30));
    ASSERT_TRUE(turned) << turned.error().message;
    // Turned, the picture is 48 x 64, and the width bound halves it to 24 x 32. Bounding the
    // stored picture first would give 24 x 18, and 18 x 24 after the turn.
    EXPECT_EQ(turned->image.size(), (PixelSize{24, 32}));
    EXPECT_EQ(readOrientation(turned->image), ImageOrientation::right);
    // Turning the picture back to the left undoes the right turn, so the number is read from an
    // upright picture.
    EXPECT_EQ(readFrameNumber(graphics::Orientation::apply(turned->image, ImageOrientation::left)), 3);
}

TEST(ImageGenerator, FailsWithoutVideoOrWithoutANumericTime) {
    const auto& fixtures = MediaFixtures::shared();
    // The sound-only file is playable but has no video track; the other two cannot be opened at
    // all.
    EXPECT_FALSE(ImageGenerator(Asset::open(fixtures.audioOnly)).imageAt(MediaTime::zero()));
    EXPECT_FALSE(ImageGenerator(Asset::open(fixtures.garbage)).imageAt(MediaTime::zero()));
    EXPECT_FALSE(ImageGenerator(Asset::open(fixtures.truncated)).imageAt(MediaTime::zero()));
    const ImageGenerator generator(Asset::open(fixtures.square));
    // Times past the end are clamped to the last frame only when they are numbers, so even
    // positive infinity is an error here.
    for (MediaTime time : {MediaTime::invalid(), MediaTime::indefinite(), MediaTime::positiveInfinity()}) {
        EXPECT_FALSE(generator.imageAt(time)) << time.description();
    }
}

}  // namespace
}  // namespace orvane::platform::media
