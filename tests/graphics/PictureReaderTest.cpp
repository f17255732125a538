/*
 * Writes still pictures into a temporary folder, reads them back through
 * PictureReader::readThumbnail and checks what arrives. The source is a FramePattern picture,
 * whose pixels carry a frame number and an orientation that can be read back after scaling and
 * lossy compression, so no test has to compare pixels. Where a picture is stored turned, its tag
 * undoes that turn, and a correct reader gives the upright picture again. The last test covers
 * input that must be refused.
 */
#include "platform/graphics/PictureReader.h"

#include "tests/fixtures/ClipGenerator.h"
#include "tests/fixtures/FramePattern.h"
#include "tests/fixtures/PictureGenerator.h"
#include "tests/fixtures/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace orvane::platform::graphics {
namespace {

using test::FramePattern::readFrameNumber;
using test::FramePattern::readOrientation;

// Four of these swap width and height (left, right and their mirrored forms) and four keep them,
// so a size check alone cannot tell all eight apart.
constexpr ImageOrientation allOrientations[] = {
    ImageOrientation::up,           ImageOrientation::upMirrored, ImageOrientation::down,
    ImageOrientation::downMirrored, ImageOrientation::leftMirrored, ImageOrientation::right,
    ImageOrientation::rightMirrored, ImageOrientation::left,
};

// GoogleTest builds a new fixture object for each test, so file names need to be unique only
// within one test.
class PictureReaderTest : public ::testing::Test {
protected:
    test::TemporaryFolder folder;
    // What the photographer saw: 96 x 64, upright.
    const Image upright = test::FramePattern::make(PixelSize{96, 64}, 0xA5C3);
};

TEST_F(PictureReaderTest, TaggedJpegsComeOutUprightWhateverTheirOrientation) {
    for (ImageOrientation orientation : allOrientations) {
        // A camera stores the sensor's picture and a tag saying how to turn it for display.
        const Image stored = Orientation::apply(upright, Orientation::inverse(orientation));
        // The orientation's number is part of the name, so each pass reads the file it has just
        // written and not one left by an earlier pass.
        const auto path = folder / ("tagged-" + std::to_string(static_cast<int>(orientation)) + ".jpg");
        ASSERT_TRUE(test::PictureGenerator::writeJpeg(path, stored, orientation));
        // A bound of 0 means no limit: the size expected below is the full 96 x 64.
        auto read = PictureReader::readThumbnail(path, 0);
        // ASSERT rather than EXPECT, because the lines below dereference the result.
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->size(), upright.size()) << static_cast<int>(orientation);
        // Catches what the size misses: a picture left upside down or mirrored is still 96 x 64.
        EXPECT_EQ(readOrientation(*read), ImageOrientation::up) << static_cast<int>(orientation);
        EXPECT_EQ(readFrameNumber(*read), 0xA5C3) << static_cast<int>(orientation);
    }
}

TEST_F(PictureReaderTest, ThumbnailsShrinkTheLongerSideAndNeverEnlarge) {
    // Left and right cancel out, so pixels turned left need the tag right to be shown upright.
    const Image stored = Orientation::apply(upright, ImageOrientation::left);  // 64 x 96 as stored
    ASSERT_TRUE(test::PictureGenerator::writePng(folder / "plain.png", upright));
    ASSERT_TRUE(test::PictureGenerator::writePng(folder / "tagged.png", stored, ImageOrientation::right));
    ASSERT_TRUE(test::PictureGenerator::writeJpeg(folder / "tagged.jpg", stored, ImageOrientation::right));
    struct Case {
        const char* file;
        int maxPixelSize;
        PixelSize expected;
    };
    // The bound limits the longer side and the other follows: 96 x 64 at 48 is halved to 48 x 32.
    // A bound equal to the longer side, 96, changes nothing. The tagged files are 64 x 96 as
    // stored, so a reader that ignored the tag would give 32 x 48.
    const Case cases[] = {
        {"plain.png", 48, {48, 32}},
        {"plain.png", 500, {96, 64}},  // never enlarged
        {"plain.png", 96, {96, 64}},
        {"tagged.png", 48, {48, 32}},  // the bound applies to the upright picture
        {"tagged.jpg", 48, {48, 32}},
        {"tagged.jpg", 1000, {96, 64}},
    };
    for (const auto& c : cases) {
        auto read = PictureReader::readThumbnail(folder / c.file, c.maxPixelSize);
        ASSERT_TRUE(read) << c.file << ": " << read.error().message;
        EXPECT_EQ(read->size(), c.expected) << c.file << " at " << c.maxPixelSize;
        EXPECT_EQ(readOrientation(*read), ImageOrientation::up) << c.file << " at " << c.maxPixelSize;
        EXPECT_EQ(readFrameNumber(*read), 0xA5C3) << c.file << " at " << c.maxPixelSize;
    }
}

TEST_F(PictureReaderTest, LargeJpegsShrinkWhileDecodingAndStayReadable) {
    // A reduction by 16: 1600 / 16 = 100 and 1200 / 16 = 75. The frame number must still be
    // legible at that size.
    const Image large = test::FramePattern::make(PixelSize{1600, 1200}, 4242);
    ASSERT_TRUE(test::PictureGenerator::writeJpeg(folder / "large.jpg", large));
    auto read = PictureReader::readThumbnail(folder / "large.jpg", 100);
    ASSERT_TRUE(read) << read.error().message;
    // The parentheses around PixelSize are needed: the preprocessor would otherwise split the
    // macro's arguments at the comma inside the braces.
    EXPECT_EQ(read->size(), (PixelSize{100, 75}));
    EXPECT_EQ(readFrameNumber(*read), 4242);
}

TEST_F(PictureReaderTest, CmykJpegsFallBackToFfmpegAndKeepTheirOrientation) {
    const Image stored = Orientation::apply(upright, ImageOrientation::left);
    // Same turned pixels and same tag as in the thumbnail test, so the CMYK path has to give the
    // same 48 x 32 upright result as an ordinary JPEG.
    ASSERT_TRUE(test::PictureGenerator::writeCmykJpeg(folder / "cmyk.jpg", stored, ImageOrientation::right));
    auto read = PictureReader::readThumbnail(folder / "cmyk.jpg", 48);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->size(), (PixelSize{48, 32}));
    EXPECT_EQ(readFrameNumber(*read), 0xA5C3);
    EXPECT_EQ(readOrientation(*read), ImageOrientation::up);
}

TEST_F(PictureReaderTest, OtherStillFormatsGoThroughFfmpeg) {
    // Each string serves both as the encoder's name and as the file's extension.
    for (const char* encoder : {"bmp", "tiff"}) {
        const auto path = folder / (std::string("picture.") + encoder);
        ASSERT_TRUE(test::PictureGenerator::writeWithFfmpeg(path, upright, encoder)) << encoder;
        auto read = PictureReader::readThumbnail(path, 48);
        ASSERT_TRUE(read) << encoder << ": " << read.error().message;
        EXPECT_EQ(read->size(), (PixelSize{48, 32})) << encoder;
        EXPECT_EQ(readFrameNumber(*read), 0xA5C3) << encoder;
    }
}

TEST_F(PictureReaderTest, MoviesMissingFilesAndGarbageAreNotPictures) {
    // A valid movie with frames that could be decoded; it must be refused for being a movie, not
    // for being damaged.
    ASSERT_TRUE(test::ClipGenerator::writeClip(folder / "clip.mp4", {.frameCount = 3}));
    ASSERT_TRUE(test::ClipGenerator::writeBrokenFile(folder / "garbage.jpg", test::ClipGenerator::Damage::garbage));
    // Opens like a JPEG and stops after five bytes, so looking at the first bytes alone is not
    // enough to refuse it.
    std::vector<std::uint8_t> cut{0xFF, 0xD8, 0xFF, 0xE0, 0x00};
    ASSERT_TRUE(test::PictureGenerator::writeBytes(folder / "cut.jpg", cut));
    // No test step writes missing.png. All four must come back as an error result; an exception
    // would fail the test as well.
    for (const char* file : {"clip.mp4", "garbage.jpg", "cut.jpg", "missing.png"}) {
        EXPECT_FALSE(PictureReader::readThumbnail(folder / file, 100)) << file;
    }
}

}  // namespace
}  // namespace orvane::platform::graphics
