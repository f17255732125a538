/*
 * Checks the BMP encoder and decoder against each other, against a Python reader, against a file
 * FFmpeg wrote, and against files put together byte by byte. A computed colour pattern supplies
 * most pictures, so a test can recompute what a pixel should be instead of storing reference
 * images. Encoded or hand-made bytes go either straight to the in-memory decoder or through a
 * temporary folder to the disk reader, and the result is compared pixel by pixel. The refusal test
 * damages one valid 102-byte file in many ways and expects both readers to return an error with a
 * message.
 */
#include "platform/graphics/BmpCodec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <vector>

#include "common/AtomicFile.h"
#include "tests/fixtures/PictureGenerator.h"
#include "tests/fixtures/PythonOracle.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::platform::graphics {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;

// Blue depends on x alone and green on y alone, so a swapped channel, a mirrored row or a shift by
// one pixel gives a different colour. The casts wrap in wide pictures: x = 7 gives blue 10 + 280 =
// 290, stored as 34.
Bgra colourAt(int x, int y) {
    return Bgra{static_cast<std::uint8_t>(10 + x * 40), static_cast<std::uint8_t>(20 + y * 50),
                static_cast<std::uint8_t>(200 - x * 10 - y * 3)};
}

Image patterned(PixelSize size) {
    Image image(size);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) image.setPixel(x, y, colourAt(x, y));
    return image;
}

// The size is asserted first so the loops stay inside both images. A failed ASSERT leaves this
// helper but not the test that called it.
void expectSamePixels(const Image& actual, const Image& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) ASSERT_EQ(actual.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
}

// What the independent reader makes of each file.
std::vector<Json> readWithPython(const std::vector<fs::path>& files) {
    const auto output = test::runPythonOracle(ORVANE_SOURCE_DIR "/tests/graphics/bmp_reader.py", files);
    EXPECT_TRUE(output) << "bmp_reader.py failed";
    std::vector<Json> lines;
    // A failed run yields an empty list here, so the caller has to check the number of results
    // before it indexes them.
    for (const std::string& line : output.value_or(std::vector<std::string>{})) lines.push_back(Json::parse(line));
    return lines;
}

TEST(BmpCodec, WritesTheTopDown24BitLayoutAnIndependentReaderAgreesWith) {
    struct Case {
        PixelSize size;
        std::size_t stride;
        std::size_t fileSize;
    };
    // A stride is three bytes per pixel rounded up to a multiple of four, and the file adds 54
    // header bytes to the rows. For 5x3 that is 15 rounded to 16, then 54 + 3 * 16 = 102.
    const Case cases[] = {
        {{1, 1}, 4, 58},
        {{2, 2}, 8, 70},
        {{3, 2}, 12, 78},  // 9 bytes of pixels and 3 of padding per row
        {{5, 3}, 16, 102},
    };
    test::TemporaryFolder folder;
    std::vector<fs::path> files;
    for (const Case& c : cases) {
        auto bytes = BmpCodec::encode(patterned(c.size));
        ASSERT_TRUE(bytes) << bytes.error().message;
        EXPECT_EQ(BmpCodec::rowStride24(c.size.width), c.stride);
        EXPECT_EQ(bytes->size(), c.fileSize) << c.size.width << "x" << c.size.height;
        // The size is part of the name, so the four files can lie side by side until the reader
        // gets them in one run.
        files.push_back(folder / (std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + ".bmp"));
        ASSERT_TRUE(writeFileAtomically(files.back(), std::span<const std::uint8_t>(*bytes)));
    }

    const std::vector<Json> read = readWithPython(files);
    // Stops the test if the reader gave fewer or more results than there are cases, since the loop
    // uses one index for the results, the cases and the files.
    ASSERT_EQ(read.size(), std::size(cases));
    for (std::size_t i = 0; i < read.size(); ++i) {
        const Case& c = cases[i];
        const Json& file = read[i];
        SCOPED_TRACE(files[i].filename().string());
        EXPECT_EQ(file["signature"], "BM");
        EXPECT_EQ(file["fileSize"], c.fileSize);
        EXPECT_EQ(file["length"], c.fileSize);
        EXPECT_EQ(file["reserved"], 0);
        EXPECT_EQ(file["pixelOffset"], 54);
        EXPECT_EQ(file["infoSize"], 40);
        EXPECT_EQ(file["width"], c.size.width);
        // The minus sign is what marks the first stored row as the top one; a positive height
        // would make readers show the picture upside down.
        EXPECT_EQ(file["height"], -c.size.height);
        EXPECT_EQ(file["planes"], 1);
        EXPECT_EQ(file["bitsPerPixel"], 24);
        EXPECT_EQ(file["compression"], 0);
        // The image size counts padding too: 3x2 gives 12 * 2 = 24 bytes, not the 18 bytes of its
        // pixels.
        EXPECT_EQ(file["imageSize"], c.stride * static_cast<std::size_t>(c.size.height));
        EXPECT_EQ(file["resolutionAndPalette"], std::string(32, '0'));
        EXPECT_EQ(file["stride"], c.stride);
        EXPECT_EQ(file["paddingZero"], true);
        for (int y = 0; y < c.size.height; ++y)
            for (int x = 0; x < c.size.width; ++x) {
                const Bgra expected = colourAt(x, y);
                // Channels lie in the file as blue, green, red, so the expected triple is built in
                // that order.
                EXPECT_EQ(file["rows"][y][x], Json::array({expected.blue, expected.green, expected.red})) << x << "," << y;
            }
    }
}

TEST(BmpCodec, HeightOfA1080RowFrameIsStoredNegative) {
    auto bytes = BmpCodec::encode(Image(PixelSize{2, 1080}));
    ASSERT_TRUE(bytes);
    // The height sits at offset 22, after the 14-byte file header and the info header's size and
    // width. -1080 is 0xFFFFFBC8 in two's complement, which is C8 FB FF FF with the lowest byte
    // first.
    EXPECT_EQ(Bytes(bytes->begin() + 22, bytes->begin() + 26), (Bytes{0xC8, 0xFB, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(bytes->begin() + 18, bytes->begin() + 22), (Bytes{0x02, 0x00, 0x00, 0x00}));
    // The 0xEE filler shows that the write changes exactly the four bytes from its offset on and
    // leaves the neighbours on both sides alone.
    Bytes buffer(8, 0xEE);
    BmpCodec::bmpWriteLE32(buffer, 2, 0x11223344);
    EXPECT_EQ(buffer, (Bytes{0xEE, 0xEE, 0x44, 0x33, 0x22, 0x11, 0xEE, 0xEE}));
}

TEST(BmpCodec, StoresTranslucentPixelsAsTheyLookOverBlack) {
    Image image(PixelSize{2, 1});
    image.setPixel(0, 0, Bgra{200, 100, 50, 128});
    image.setPixel(1, 0, Bgra{255, 255, 255, 0});
    auto bytes = BmpCodec::encode(image);
    ASSERT_TRUE(bytes);
    // A 24-bit file has no alpha, so each channel is scaled by it: 200 * 128 / 255 is about 100,
    // and likewise 100 becomes 50 and 50 becomes 25. The white pixel has alpha 0 and ends up
    // black.
    EXPECT_EQ(Bytes(bytes->begin() + 54, bytes->begin() + 60), (Bytes{100, 50, 25, 0, 0, 0}));
    // An image without pixels is refused, not written as a file of bare headers.
    EXPECT_FALSE(BmpCodec::encode(Image()));
}

TEST(BmpCodec, ReadsWhatItWritesAndBottomUpFilesOfOtherWriters) {
    const Image picture = patterned({5, 3});
    auto ours = BmpCodec::encode(picture);
    ASSERT_TRUE(ours);
    auto decoded = BmpCodec::decode(*ours);
    ASSERT_TRUE(decoded) << decoded.error().message;
    expectSamePixels(*decoded, picture);

    // FFmpeg stores rows bottom first, with a positive height.
    test::TemporaryFolder folder;
    ASSERT_TRUE(test::PictureGenerator::writeWithFfmpeg(folder / "ffmpeg.bmp", picture, "bmp"));
    auto file = readFile(folder / "ffmpeg.bmp");
    ASSERT_TRUE(file);
    // Puts the little-endian height together and requires it to be positive. Without this check
    // the decode below could pass without ever having to flip rows.
    ASSERT_GT(static_cast<std::int32_t>((*file)[22] | (*file)[23] << 8 | (*file)[24] << 16 | (*file)[25] << 24), 0);
    decoded = BmpCodec::decode(*file);
    ASSERT_TRUE(decoded) << decoded.error().message;
    expectSamePixels(*decoded, picture);
}

// A header and rows as other programs write them: `bits` 24 or 32, rows bottom first unless
// `topFirst`, `infoSize` bytes of info header.
Bytes handMade(const Image& picture, int bits, bool topFirst, std::uint32_t infoSize = 40) {
    const std::size_t step = static_cast<std::size_t>(bits / 8);
    // Rounds the row up to a multiple of four: 5 pixels of 24 bits are 15 bytes, and (15 + 3) & ~3
    // is 16. Rows of 32-bit pixels are multiples of four already.
    const std::size_t stride = (picture.width() * step + 3) & ~std::size_t{3};
    const std::size_t offset = 14 + infoSize;
    // Everything starts as zero, so compression, image size, row padding and the extra bytes of a
    // larger info header stay zero unless set below.
    Bytes file(offset + stride * static_cast<std::size_t>(picture.height()), 0);
    file[0] = 'B';
    file[1] = 'M';
    BmpCodec::bmpWriteLE32(file, 2, static_cast<std::uint32_t>(file.size()));
    BmpCodec::bmpWriteLE32(file, 10, static_cast<std::uint32_t>(offset));
    BmpCodec::bmpWriteLE32(file, 14, infoSize);
    BmpCodec::bmpWriteLE32(file, 18, static_cast<std::uint32_t>(picture.width()));
    // The negation happens on the signed height and the cast then keeps its bit pattern, so -4 is
    // stored as 0xFFFFFFFC.
    BmpCodec::bmpWriteLE32(file, 22, static_cast<std::uint32_t>(topFirst ? -picture.height() : picture.height()));
    file[26] = 1;
    file[28] = static_cast<std::uint8_t>(bits);
    for (int y = 0; y < picture.height(); ++y) {
        // With four rows stored bottom first, picture row 0 lands in stored row 3 and row 3 in
        // stored row 0.
        const int stored = topFirst ? y : picture.height() - 1 - y;
        for (int x = 0; x < picture.width(); ++x) {
            std::uint8_t* p = file.data() + offset + static_cast<std::size_t>(stored) * stride + x * step;
            const Bgra c = picture.pixel(x, y);
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
            if (step == 4) p[3] = 0;  // unused in uncompressed files, whatever it holds
        }
    }
    return file;
}

TEST(BmpCodec, Reads32BitFilesAndLargerInfoHeadersAsOpaque) {
    const Image picture = patterned({3, 4});
    // The 32-bit files carry 0 in each fourth byte; a decoder that took it for alpha would return
    // transparent pixels and fail the comparison. The 124-byte info header moves the pixels to
    // offset 138, so the offset field has to be followed instead of assuming 54.
    for (const Bytes& file : {handMade(picture, 32, false), handMade(picture, 32, true), handMade(picture, 24, false, 124)}) {
        auto decoded = BmpCodec::decode(file);
        ASSERT_TRUE(decoded) << decoded.error().message;
        expectSamePixels(*decoded, picture);
    }
}

TEST(BmpCodec, RefusesTruncatedLyingAndUnsupportedFiles) {
    const Bytes good = *BmpCodec::encode(patterned({5, 3}));
    // Replaces a whole four-byte field in a copy, so the cases cannot affect one another.
    auto with = [&](std::size_t offset, std::uint32_t value) {
        Bytes file = good;
        BmpCodec::bmpWriteLE32(file, offset, value);
        return file;
    };
    auto cut = [&](std::size_t length) { return Bytes(good.begin(), good.begin() + static_cast<long>(length)); };
    // Planes and bits per pixel are two-byte fields next to each other; changing one byte leaves
    // the neighbouring field valid, so the refusal is down to the named field.
    auto withByte = [&](std::size_t offset, std::uint8_t value) {
        Bytes file = good;
        file[offset] = value;
        return file;
    };
    // The valid file is 54 header bytes and three rows of 16, of which 15 hold pixels. "last row
    // cut short" keeps 14 bytes of that row, one too few. The smallest int is listed because its
    // negation does not fit in 32 bits, and the huge sizes and offsets because sums and products
    // built on them can overflow.
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"signature only", cut(2)},
        {"file header only", cut(14)},
        {"info header cut off", cut(53)},
        {"last row cut short", cut(good.size() - 16 + 14)},
        {"no rows", cut(54)},
        {"wrong signature", withByte(0, 'P')},
        {"width beyond the file", with(18, 5000)},
        {"height beyond the file", with(22, static_cast<std::uint32_t>(-4000))},
        {"largest width and height", with(22, 0x7FFFFFFF)},
        {"height of the smallest int", with(22, 0x80000000)},
        {"width of the smallest int", with(18, 0x80000000)},
        {"zero width", with(18, 0)},
        {"zero height", with(22, 0)},
        {"pixels past the end", with(10, static_cast<std::uint32_t>(good.size()))},
        {"pixel offset at the top of the range", with(10, 0xFFFFFFFF)},
        {"pixels inside the headers", with(10, 20)},
        {"info header larger than the file", with(14, 4096)},
        {"info header of the old small kind", with(14, 12)},
        {"two planes", withByte(26, 2)},
        {"run-length compression", with(30, 1)},
        {"bit fields", with(30, 3)},
        {"8 bits per pixel", withByte(28, 8)},
        {"16 bits per pixel", withByte(28, 16)},
    };
    test::TemporaryFolder folder;
    for (const auto& c : cases) {
        auto decoded = BmpCodec::decode(c.file);
        EXPECT_FALSE(decoded) << c.what;
        // The error may be read only when there is no value, hence the check after an EXPECT that
        // does not stop the test.
        if (!decoded) {
            EXPECT_FALSE(decoded.error().message.empty()) << c.what;
        }
        // Read from disk, the same file is refused just as well.
        ASSERT_TRUE(writeFileAtomically(folder / "case.bmp", std::span<const std::uint8_t>(c.file)));
        auto read = BmpCodec::readFile(folder / "case.bmp");
        EXPECT_FALSE(read) << c.what << " (from disk)";
        if (!read) {
            EXPECT_FALSE(read.error().message.empty()) << c.what;
        }
    }
    // The last row's padding alone may be left off.
    EXPECT_TRUE(BmpCodec::decode(cut(good.size() - 1)));
    // This copy is 101 bytes long and still holds all 15 pixel bytes of the last row. The
    // temporary vector behind the span lives until the full expression ends, which covers the
    // write.
    ASSERT_TRUE(writeFileAtomically(folder / "unpadded.bmp", std::span<const std::uint8_t>(cut(good.size() - 1))));
    EXPECT_TRUE(BmpCodec::readFile(folder / "unpadded.bmp"));
    EXPECT_FALSE(BmpCodec::readFile(folder / "missing.bmp"));
    // A directory can exist and even be opened on some systems, yet it must come back as an error
    // too.
    EXPECT_FALSE(BmpCodec::readFile(folder.path()));
}

// Files of several hundred kilobytes are read a slice of rows at a time; every layout comes
// out as the in-memory reader makes it, whatever row a slice ends on.
TEST(BmpCodec, ReadsFilesFromDiskAsFromMemoryAcrossManySlices) {
    test::TemporaryFolder folder;
    // At 24 bits this takes 301 rows of 3000 bytes, 903054 bytes with the headers; at 32 bits the
    // rows grow to 4000 bytes.
    const Image wide = patterned({1000, 301});
    const Image narrow = patterned({7, 5});
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"our own top-first 24-bit file", *BmpCodec::encode(wide)},
        {"a bottom-first 24-bit file", handMade(wide, 24, false)},
        {"a bottom-first 32-bit file", handMade(wide, 32, false)},
        {"a top-first 32-bit file with a large info header", handMade(wide, 32, true, 124)},
        {"a small file", handMade(narrow, 24, false)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFileAtomically(folder / "file.bmp", std::span<const std::uint8_t>(c.file)));
        auto fromMemory = BmpCodec::decode(c.file);
        auto fromDisk = BmpCodec::readFile(folder / "file.bmp");
        ASSERT_TRUE(fromMemory) << c.what << ": " << fromMemory.error().message;
        ASSERT_TRUE(fromDisk) << c.what << ": " << fromDisk.error().message;
        // This proves that both readers agree, not that they are right; the comparisons with the
        // source pictures after the loop cover that for one small and one large file.
        expectSamePixels(*fromDisk, *fromMemory);
    }
    // The file still holds the last case, so the narrow picture must stay last in the table.
    auto read = BmpCodec::readFile(folder / "file.bmp");
    ASSERT_TRUE(read);
    expectSamePixels(*read, narrow);
    ASSERT_TRUE(writeFileAtomically(folder / "wide.bmp", std::span<const std::uint8_t>(*BmpCodec::encode(wide))));
    read = BmpCodec::readFile(folder / "wide.bmp");
    ASSERT_TRUE(read);
    expectSamePixels(*read, wide);
}

}  // namespace
}  // namespace orvane::platform::graphics
