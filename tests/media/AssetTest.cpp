/*
 * Opens each shared clip as an Asset and compares its playability, video tracks, duration and
 * preferred transform with the values the clip was made with. Opening hands back an Asset even for
 * a damaged or missing file, so failure shows only in the later queries, and the tests ask each of
 * them. The clips are shared between the tests and only read; the one test that needs other file
 * names copies a clip into its own temporary folder.
 */
#include "platform/media/Asset.h"

#include "platform/graphics/ImageOrientation.h"
#include "tests/fixtures/TemporaryFolder.h"
#include "tests/media/MediaFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::platform::media {
namespace {

using test::MediaFixtures;

TEST(Asset, AnswersForGeneratedClips) {
    const auto& fixtures = MediaFixtures::shared();
    struct Case {
        std::filesystem::path path;
        graphics::PixelSize size;
        float frameRate;
        MediaTime duration;
    };
    // The lengths follow from frame count and rate: 15 frames of 1001/30000 s make 15015/30000 s,
    // about half a second, and 10 frames at 30 fps make 1/3 s.
    const Case cases[] = {
        {fixtures.square, {64, 64}, 30.0f, MediaTime(2, 1)},
        {fixtures.ntsc, {48, 32}, 30000.0f / 1001.0f, MediaTime(15 * 1001, 30000)},
        // The natural size is the stored one, before the preferred transform.
        {fixtures.rotated, {64, 48}, 30.0f, MediaTime(1, 3)},
    };
    for (const auto& c : cases) {
        const Asset asset = Asset::open(c.path);
        EXPECT_TRUE(asset.isPlayable()) << c.path;
        auto tracks = asset.videoTracks();
        ASSERT_TRUE(tracks) << tracks.error().message;
        // Has to stop the test on failure, since front() on an empty list is undefined.
        ASSERT_EQ(tracks->size(), 1u) << c.path;
        const VideoTrack& track = tracks->front();
        EXPECT_EQ(track.naturalSize, c.size) << c.path;
        EXPECT_FLOAT_EQ(track.nominalFrameRate, c.frameRate) << c.path;
        // The clip generator's encoder varies, so the expected codec follows from the encoder it
        // names.
        EXPECT_EQ(track.codecName, test::ClipGenerator::videoEncoderName() == "libx264" ? "h264" : "mpeg4");
        auto duration = asset.duration();
        ASSERT_TRUE(duration) << duration.error().message;
        // Lengths are compared as exact fractions with no tolerance, for the whole asset and then
        // for its track.
        EXPECT_EQ(*duration, c.duration) << c.path << ": " << duration->description();
        EXPECT_EQ(track.duration, c.duration) << c.path << ": " << track.duration.description();
    }
}

TEST(Asset, PreferredTransformComesFromTheDisplayMatrix) {
    const auto& fixtures = MediaFixtures::shared();
    auto rotated = Asset::open(fixtures.rotated).videoTracks();
    ASSERT_TRUE(rotated);
    // The turn is built from the stored 64 x 48 size; the picture it yields is 48 x 64.
    EXPECT_EQ(rotated->front().preferredTransform, graphics::AffineTransform::quarterTurns(90, 64, 48));
    EXPECT_EQ(graphics::Orientation::fromTransform(rotated->front().preferredTransform), graphics::ImageOrientation::right);
    auto plain = Asset::open(fixtures.square).videoTracks();
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->front().preferredTransform.isIdentity());
}

TEST(Asset, AStreamWithoutContainerPlaysButHasAnIndefiniteLength) {
    const Asset asset = Asset::open(MediaFixtures::shared().bare);
    EXPECT_TRUE(asset.isPlayable());
    auto tracks = asset.videoTracks();
    ASSERT_TRUE(tracks) << tracks.error().message;
    ASSERT_EQ(tracks->size(), 1u);
    EXPECT_EQ(tracks->front().naturalSize, (graphics::PixelSize{64, 64}));
    auto duration = asset.duration();
    ASSERT_TRUE(duration) << duration.error().message;
    EXPECT_TRUE(duration->isIndefinite()) << duration->description();
    // NaN never equals itself, so an equality check could not test this.
    EXPECT_TRUE(std::isnan(duration->seconds()));
}

TEST(Asset, AFileNamedAsAMovieThatIsNotOneIsOpenedByWhatItHolds) {
    const test::TemporaryFolder folder;
    // The bytes are the bare stream under each name, so trusting the extension would look for a
    // movie container that is not there. One name is in upper case.
    for (const char* name : {"stream.mp4", "stream.MOV", "stream.m4v"}) {
        std::filesystem::copy_file(MediaFixtures::shared().bare, folder / name);
        const Asset asset = Asset::open(folder / name);
        auto tracks = asset.videoTracks();
        ASSERT_TRUE(tracks) << name << ": " << tracks.error().message;
        ASSERT_EQ(tracks->size(), 1u) << name;
        EXPECT_EQ(tracks->front().naturalSize, (graphics::PixelSize{64, 64})) << name;
        EXPECT_TRUE(asset.isPlayable()) << name;
    }
}

TEST(Asset, SoundOnlyFilesArePlayableButHaveNoVideoTrack) {
    const Asset asset = Asset::open(MediaFixtures::shared().audioOnly);
    EXPECT_TRUE(asset.isPlayable());
    auto tracks = asset.videoTracks();
    ASSERT_TRUE(tracks) << tracks.error().message;
    // No video is a successful answer with an empty list, unlike the error an unreadable file
    // gives.
    EXPECT_TRUE(tracks->empty());
    auto duration = asset.duration();
    ASSERT_TRUE(duration);
    // AAC frames hold 1024 samples each, so the length rounds up to whole frames.
    EXPECT_NEAR(duration->seconds(), 1.0, 0.05);
}

TEST(Asset, DamagedAndMissingFilesAreNotPlayableAndSayWhy) {
    const auto& fixtures = MediaFixtures::shared();
    for (const auto& path : {fixtures.garbage, fixtures.truncated, fixtures.garbage.parent_path() / "missing.mp4"}) {
        const Asset asset = Asset::open(path);
        EXPECT_FALSE(asset.isPlayable()) << path;
        auto tracks = asset.videoTracks();
        ASSERT_FALSE(tracks) << path;
        // The message must contain the path, so that a failure can be traced to its file.
        EXPECT_NE(tracks.error().message.find(path.string()), std::string::npos) << tracks.error().message;
        EXPECT_FALSE(asset.duration()) << path;
    }
}

}  // namespace
}  // namespace orvane::platform::media
