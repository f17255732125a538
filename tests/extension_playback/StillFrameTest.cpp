// Still samples from pictures and from video files.

#include "AurivexExtension/StillFrame.h"
#include "tests/extension_playback/PlaybackClips.h"
#include "tests/fixtures/FramePattern.h"

#include <gtest/gtest.h>

namespace orvane::ext {
namespace {

using platform::graphics::Image;
using platform::media::MediaTime;
using platform::media::SampleBuffer;

// Still samples come from two sources here. A picture is wrapped uncompressed at time zero,
// without decode time or duration, while a video file gives its first sample still compressed.
// Input that yields no sample gives a result that tests false, so each success is asserted before
// it is dereferenced.
TEST(StillFrame, APictureBecomesOneUncompressedFrameAtTimeZero) {
    EXPECT_FALSE(makeStillSampleBuffer(Image()));
    // One zero dimension is enough to be refused.
    EXPECT_FALSE(makeStillSampleBuffer(Image({0, 10})));

    Image picture = test::FramePattern::make({1920, 1080}, 4321);
    auto still = makeStillSampleBuffer(picture);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->kind(), SampleBuffer::Kind::image);
    EXPECT_EQ(still->image()->size(), (platform::graphics::PixelSize{1920, 1080}));
    EXPECT_EQ(still->presentationTime(), MediaTime::zero());
    EXPECT_FALSE(still->decodeTime().isValid());
    EXPECT_FALSE(still->duration().isValid());
    EXPECT_FALSE(still->displayImmediately()) << "callers mark it";

    // The sample holds its own copy: the caller's picture may change afterwards.
    picture.fillRect(0, 0, 1920, 1080, {});
    // The fill wiped the caller's pattern, so 4321 can only be read from separate pixels.
    EXPECT_EQ(test::FramePattern::readFrameNumber(*still->image()), 4321);

    // A picture nobody can change any more is shared, not copied.
    auto shared = std::make_shared<const Image>(test::FramePattern::make({64, 36}, 7));
    auto sharing = makeStillSampleBuffer(shared);
    ASSERT_TRUE(sharing);
    // This compares pointers, not pixels: an identical copy would fail.
    EXPECT_EQ(sharing->image(), shared);
    EXPECT_EQ(sharing->presentationTime(), MediaTime::zero());
    // A null pointer and a pointer to an empty picture are separate cases, and both are refused.
    EXPECT_FALSE(makeStillSampleBuffer(std::shared_ptr<const Image>()));
    EXPECT_FALSE(makeStillSampleBuffer(std::make_shared<const Image>()));
}

TEST(StillFrame, TheFirstSampleOfAVideoFileStaysCompressed) {
    const auto& clips = testing::PlaybackClips::shared();
    auto first = decodeFirstSampleBuffer(clips.loop);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind(), SampleBuffer::Kind::compressed);
    // Decoding can only begin at a sync sample, as it needs no earlier frame.
    EXPECT_TRUE(first->isSyncSample());
    EXPECT_FALSE(first->dataBytes().empty());

    // Three ways to have no first sample: no video track, not a media file, and no file at that
    // path.
    EXPECT_FALSE(decodeFirstSampleBuffer(clips.soundOnly));
    EXPECT_FALSE(decodeFirstSampleBuffer(clips.garbage));
    EXPECT_FALSE(decodeFirstSampleBuffer(clips.folder / "missing.mp4"));
}

}  // namespace
}  // namespace orvane::ext
