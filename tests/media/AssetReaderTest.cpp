/*
 * Checks the reader's life cycle and the compressed samples that come out of it. A track output is
 * added to a reader, the reader is started once, and samples are then pulled from the output until
 * it returns nothing; the reader's status tells whether that end was completion or cancellation.
 * The last test covers the samples themselves, retimed or made from an image.
 */
#include "platform/media/AssetReader.h"

#include "platform/media/AssetReaderTrackOutput.h"
#include "tests/media/MediaFixtures.h"
#include "tests/fixtures/MediaSamples.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvane::platform::media {
namespace {

using test::MediaFixtures;

struct OpenedReader {
    std::shared_ptr<AssetReader> reader;
    std::shared_ptr<AssetReaderTrackOutput> output;
};

// Gives a reader with its video output attached but not started, so that a test can still set a
// time range or cancel first. The asset is local and gone on return.
OpenedReader openReader(const std::filesystem::path& clip) {
    const Asset asset = Asset::open(clip);
    auto reader = AssetReader::create(asset);
    EXPECT_TRUE(reader) << reader.error().message;
    auto output = AssetReaderTrackOutput::create(asset.videoTracks()->front());
    EXPECT_TRUE((*reader)->canAddOutput(*output));
    (*reader)->addOutput(output);
    return {*reader, output};
}

TEST(AssetReader, ReadsEveryCompressedSampleInDecodeOrder) {
    auto [reader, output] = openReader(MediaFixtures::shared().square);  // 60 frames at 30 fps, B-frames
    EXPECT_FALSE(output->copyNextSampleBuffer().has_value()) << "nothing before startReading";
    ASSERT_TRUE(reader->startReading());
    EXPECT_EQ(reader->status(), AssetReader::Status::reading);

    std::vector<MediaTime> presentation;
    // Lower than any real time, so the first sample passes the strict comparison even if
    // reordering gives it a negative decode time.
    MediaTime lastDecode = MediaTime::negativeInfinity();
    int syncSamples = 0;
    while (auto sample = output->copyNextSampleBuffer()) {
        EXPECT_EQ(sample->kind(), SampleBuffer::Kind::compressed);
        EXPECT_FALSE(sample->dataBytes().empty());
        EXPECT_GT(sample->decodeTime(), lastDecode);
        lastDecode = sample->decodeTime();
        EXPECT_EQ(sample->duration(), MediaTime(1, 30));
        syncSamples += sample->isSyncSample();
        presentation.push_back(sample->presentationTime());
    }
    // Completion is checked after the loop, since the status turns only once the output has run
    // dry.
    EXPECT_EQ(reader->status(), AssetReader::Status::completed);
    EXPECT_GE(syncSamples, 2) << "a key frame a second at least";
    ASSERT_EQ(presentation.size(), 60u);
    EXPECT_FALSE(std::is_sorted(presentation.begin(), presentation.end())) << "reordered frames come in decode order";
    std::sort(presentation.begin(), presentation.end());
    // With the count fixed at 60, matching frame i to i/30 after sorting proves that no frame is
    // missing or repeated.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(presentation[static_cast<std::size_t>(i)], MediaTime(i, 30));
}

TEST(AssetReader, TimeRangeStartsAtTheKeyFrameBeforeItAndEndsAtItsEnd) {
    // The key frame that frame 40 decodes from, wherever the encoder put it.
    MediaTime keyFrame = MediaTime::zero();
    for (const auto& sample : test::readAllSamples(MediaFixtures::shared().square)) {
        // Keeps the latest key frame at or before frame 40: with key frames at 0, 30 and 60 it
        // would settle on 30. If none follows the first, the starting value of zero stands for
        // frame 0.
        if (sample.isSyncSample() && sample.presentationTime() <= MediaTime(40, 30) && sample.presentationTime() > keyFrame) {
            keyFrame = sample.presentationTime();
        }
    }
    auto [reader, output] = openReader(MediaFixtures::shared().square);
    // The second value is a length, not an end: 40/30 plus 10/30 ends at 50/30, and frame 50 is
    // already outside.
    reader->setTimeRange({MediaTime(40, 30), MediaTime(10, 30)});  // frames 40 to 49
    ASSERT_TRUE(reader->startReading());
    std::vector<MediaTime> presentation;
    std::optional<SampleBuffer> first;
    while (auto sample = output->copyNextSampleBuffer()) {
        if (!first) first = sample;
        presentation.push_back(sample->presentationTime());
    }
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isSyncSample());
    EXPECT_EQ(first->presentationTime(), keyFrame) << first->presentationTime().description();
    // Looks for presence only, because samples arrive in decode order and include earlier frames
    // from the key frame on.
    for (int frame = 40; frame < 50; ++frame) {
        EXPECT_NE(std::find(presentation.begin(), presentation.end(), MediaTime(frame, 30)), presentation.end()) << frame;
    }
    // Frames 50 to 52 are tolerated, as a reordered frame inside the range may need a later one to
    // decode; frame 53 and beyond must not appear.
    EXPECT_EQ(std::count_if(presentation.begin(), presentation.end(), [](const MediaTime& t) { return t >= MediaTime(53, 30); }), 0)
        << "nothing past what the range's frames need";
}

TEST(AssetReader, CancelFailureAndMisuse) {
    {
        auto [reader, output] = openReader(MediaFixtures::shared().square);
        ASSERT_TRUE(reader->startReading());
        ASSERT_TRUE(output->copyNextSampleBuffer());
        reader->cancelReading();
        EXPECT_EQ(reader->status(), AssetReader::Status::cancelled);
        // Cancelling cuts off the output even though most of the clip is still unread.
        EXPECT_FALSE(output->copyNextSampleBuffer().has_value());
        EXPECT_FALSE(reader->startReading()) << "a reader starts once";
    }
    {
        auto [reader, output] = openReader(MediaFixtures::shared().square);
        // Built on the same track, so the refusal comes from the output already attached and not
        // from a foreign track.
        auto second = AssetReaderTrackOutput::create(output->track());
        EXPECT_FALSE(reader->canAddOutput(*second)) << "one output per reader";
        reader->cancelReading();
        EXPECT_FALSE(reader->startReading());
        // Cancelling before the start also counts, and the refused start leaves the status at
        // cancelled instead of turning it to failed.
        EXPECT_EQ(reader->status(), AssetReader::Status::cancelled);
    }
    {
        auto reader = AssetReader::create(Asset::open(MediaFixtures::shared().square));
        ASSERT_TRUE(reader);
        EXPECT_FALSE((*reader)->startReading()) << "no output";
        EXPECT_EQ((*reader)->status(), AssetReader::Status::failed);
        EXPECT_TRUE((*reader)->error());
    }
    // Opening a broken or absent file still yields an asset here; the failure surfaces when a
    // reader is created from it.
    EXPECT_FALSE(AssetReader::create(Asset::open(MediaFixtures::shared().garbage)));
    EXPECT_FALSE(AssetReader::create(Asset::open("/nonexistent/clip.mp4")));
}

TEST(SampleBuffer, RetimedCopiesShareTheDataAndKeepTheMarks) {
    auto samples = test::readAllSamples(MediaFixtures::shared().ntsc);
    ASSERT_FALSE(samples.empty());
    SampleBuffer sample = samples.front();
    // Set before the copy is made, so the copy can show that the mark travels with it.
    sample.setDisplayImmediately(true);
    // Only the middle time is valid. The copy must take the invalid ones as they are, not fill
    // them in from the original sample.
    const SampleTiming later{MediaTime::invalid(), MediaTime(5, 1), MediaTime::invalid()};
    const SampleBuffer copy = sample.copyWithNewTiming(later);
    EXPECT_EQ(copy.timing(), later);
    EXPECT_TRUE(copy.displayImmediately());
    EXPECT_TRUE(copy.isSyncSample());
    EXPECT_EQ(copy.compressedData(), sample.compressedData());
    // Compares addresses, so equal bytes in a second buffer would fail.
    EXPECT_EQ(copy.dataBytes().data(), sample.dataBytes().data()) << "the bytes are shared, not copied";

    auto picture = std::make_shared<const graphics::Image>(graphics::PixelSize{8, 4});
    const SampleBuffer still = SampleBuffer::makeImageSample(picture, {MediaTime::invalid(), MediaTime::zero(), MediaTime::invalid()});
    EXPECT_EQ(still.kind(), SampleBuffer::Kind::image);
    // Pointer equality again: the sample holds the very image it was given, and has no compressed
    // bytes beside it.
    EXPECT_EQ(still.image(), picture);
    EXPECT_TRUE(still.dataBytes().empty());
}

}  // namespace
}  // namespace orvane::platform::media
