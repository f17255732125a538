/*
 * Checks that an orientation tag is found in a bare TIFF block and inside JPEG and PNG files, and
 * that a missing or damaged tag gives no value instead of a default. PictureGenerator builds the
 * blocks and the tagged pictures; fileBytes loads the files back as raw bytes for the parsers.
 */
#include "platform/graphics/ExifOrientation.h"

#include "platform/graphics/JpegCodec.h"
#include "platform/graphics/PngCodec.h"
#include "tests/fixtures/PictureGenerator.h"
#include "tests/fixtures/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace orvane::platform::graphics {
namespace {

using test::PictureGenerator::ByteOrder;

// Binary mode keeps line-end bytes unchanged. A file that cannot be opened gives an empty vector,
// not an error.
std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(ExifOrientation, ReadsTheTagInBothByteOrders) {
    for (ByteOrder order : {ByteOrder::littleEndian, ByteOrder::bigEndian}) {
        for (int value = 1; value <= 8; ++value) {
            const auto orientation = static_cast<ImageOrientation>(value);
            EXPECT_EQ(ExifOrientation::fromTiff(test::PictureGenerator::exifBlock(orientation, order)), orientation);
        }
    }
}

TEST(ExifOrientation, DamagedBlocksGiveNothing) {
    // The edits below rely on big-endian order, where the low byte of a short comes second: the
    // type ends at 13 and the value at 19.
    const auto good = test::PictureGenerator::exifBlock(ImageOrientation::right, ByteOrder::bigEndian);
    auto truncated = good;
    // Fourteen bytes end right after the entry's type, so the value at 18 is gone.
    truncated.resize(14);
    auto badMark = good;
    badMark[0] = 'X';
    auto outOfRange = good;
    outOfRange[19] = 9;  // the value, a big-endian short at offset 18
    auto wrongType = good;
    wrongType[13] = 4;  // LONG instead of SHORT
    auto farDirectory = good;
    farDirectory[4] = 0x7F;  // first directory far past the end
    for (const auto& block : {truncated, badMark, outOfRange, wrongType, farDirectory}) {
        EXPECT_EQ(ExifOrientation::fromTiff(block), std::nullopt);
    }
    EXPECT_EQ(ExifOrientation::fromTiff({}), std::nullopt);
}

TEST(ExifOrientation, FindsTheTagInsideJpegAndPngFiles) {
    test::TemporaryFolder folder;
    const Image picture(PixelSize{16, 8}, Bgra{10, 20, 30, 255});
    ASSERT_TRUE(test::PictureGenerator::writeJpeg(folder / "tagged.jpg", picture, ImageOrientation::left, ByteOrder::littleEndian));
    // The untagged files must give nullopt, which keeps "no tag" apart from an explicit `up`.
    ASSERT_TRUE(test::PictureGenerator::writeJpeg(folder / "plain.jpg", picture));
    ASSERT_TRUE(test::PictureGenerator::writePng(folder / "tagged.png", picture, ImageOrientation::down));
    ASSERT_TRUE(test::PictureGenerator::writePng(folder / "plain.png", picture));

    EXPECT_EQ(ExifOrientation::fromJpeg(fileBytes(folder / "tagged.jpg")), ImageOrientation::left);
    EXPECT_EQ(ExifOrientation::fromJpeg(fileBytes(folder / "plain.jpg")), std::nullopt);
    EXPECT_EQ(ExifOrientation::fromPng(fileBytes(folder / "tagged.png")), ImageOrientation::down);
    EXPECT_EQ(ExifOrientation::fromPng(fileBytes(folder / "plain.png")), std::nullopt);
    // The tagged files still decode: the metadata is where decoders expect it.
    EXPECT_TRUE(JpegCodec::decode(fileBytes(folder / "tagged.jpg")));
    EXPECT_TRUE(PngCodec::decode(fileBytes(folder / "tagged.png")));

    auto cut = fileBytes(folder / "tagged.jpg");
    // Ten bytes leave the start of a JPEG without a complete tag, so the search has to stop at the
    // end of the data.
    cut.resize(10);
    EXPECT_EQ(ExifOrientation::fromJpeg(cut), std::nullopt);
}

}  // namespace
}  // namespace orvane::platform::graphics
