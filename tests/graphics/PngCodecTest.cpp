/*
 * Checks the PNG encoder and decoder against each other, and the encoded bytes against zlib
 * directly. A small picture makes the round trip with and without alpha, then noise pictures are
 * compressed in differing numbers of bands. For those, the file is taken apart chunk by chunk and
 * its joined data inflated in one go, so that faults at the seams between bands show even where a
 * decoder would tolerate them. The last test covers input that has to be refused.
 */
#include "platform/graphics/PngCodec.h"

#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::platform::graphics {
namespace {

TEST(PngCodec, RoundTripKeepsEveryPixelAndAlpha) {
    // Translucent pictures keep their alpha; opaque ones are written without it and read back opaque.
    for (const bool opaque : {false, true}) {
        SCOPED_TRACE(opaque ? "opaque" : "translucent");
        Image image(PixelSize{7, 5});
        // The factors keep each channel within a byte: at most 180, 200 and 168 for the colours.
        // Translucent alpha falls from 255 in the first column to 135 in the last, so that picture
        // holds opaque pixels as well.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                image.setPixel(x, y, Bgra{static_cast<std::uint8_t>(x * 30), static_cast<std::uint8_t>(y * 50),
                                          static_cast<std::uint8_t>(x * y * 7),
                                          static_cast<std::uint8_t>(opaque ? 255 : 255 - x * 20)});
        auto bytes = PngCodec::encode(image);
        ASSERT_TRUE(bytes) << bytes.error().message;
        EXPECT_TRUE(PngCodec::hasSignature(*bytes));
        auto decoded = PngCodec::decode(*bytes);
        ASSERT_TRUE(decoded) << decoded.error().message;
        ASSERT_EQ(decoded->size(), image.size());
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) EXPECT_EQ(decoded->pixel(x, y), image.pixel(x, y)) << x << "," << y;
    }
}

// PNG stores its numbers with the highest byte first: 0, 0, 1, 2 reads as 258. The bytes are
// widened before the shift, as a high bit moved up by 24 would not fit a signed int. The caller
// makes sure that four bytes are there.
std::uint32_t bigEndian(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// The file's chunks checked against their CRCs; the data chunks' bytes joined, and how many.
struct Chunks {
    // Cleared by a wrong CRC, after which reading goes on, or by a chunk that runs past the end,
    // which drops what was gathered so far.
    bool wellFormed = true;
    std::vector<std::uint8_t> data;
    int dataChunks = 0;
};

Chunks readChunks(const std::vector<std::uint8_t>& png) {
    Chunks chunks;
    // Starts behind the 8 byte signature. The step is at the bottom of the loop and is at least
    // 12, so the walk ends even on empty chunks.
    for (std::size_t at = 8; at < png.size();) {
        // Length, type and CRC take 4 bytes each, so 12 is the smallest chunk, one without data.
        if (at + 12 > png.size()) return Chunks{.wellFormed = false, .data = {}, .dataChunks = 0};
        const std::uint32_t length = bigEndian(&png[at]);
        // Has to come before the type, data and CRC are read, since the length is taken from the
        // file itself.
        if (at + 12 + length > png.size()) return Chunks{.wellFormed = false, .data = {}, .dataChunks = 0};
        const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        // The CRC covers the type and the data but not the length field, hence the start at 4 and
        // the 4 extra bytes.
        const uLong crc = crc32(0L, &png[at + 4], 4 + length);
        if (crc != bigEndian(&png[at + 8 + length])) chunks.wellFormed = false;
        // The compressed stream may be cut anywhere between data chunks, so their bytes only make
        // sense once joined in file order.
        if (type == "IDAT") {
            chunks.data.insert(chunks.data.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                               png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
            ++chunks.dataChunks;
        }
        at += 12 + length;
    }
    return chunks;
}

TEST(PngCodec, PicturesCompressedInBandsReadBackPixelForPixel) {
    struct Case {
        int width, height, bands;
        bool opaque;
    };
    // Odd heights that no band count divides, a band per row and more bands than rows, one
    // pixel wide and one row high; noise, so that no row repeats the one above it.
    const Case cases[] = {
        {1, 1, 1, true},    {1, 1, 4, false},   {7, 5, 2, true},    {7, 5, 3, false},  {7, 5, 5, true},
        {7, 5, 9, false},   {1, 301, 8, true},  {33, 7, 3, true},   {640, 401, 8, true},
        {641, 403, 7, false}, {2, 1201, 6, true}, {1601, 1201, PngCodec::bandsFor({1601, 1201}), true},
    };
    // The fixed seed gives the same pixels on each run, so a failing case can be repeated.
    std::mt19937 noise(11);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " + std::to_string(c.bands) +
                     (c.opaque ? " opaque" : " translucent"));
        Image image(PixelSize{c.width, c.height});
        for (int y = 0; y < c.height; ++y) {
            std::uint8_t* row = image.row(y);
            // Every fourth byte is alpha; opaque cases force it to 255, and the encoder then
            // leaves the channel out.
            for (int x = 0; x < c.width * Image::bytesPerPixel; ++x)
                row[x] = c.opaque && x % Image::bytesPerPixel == 3 ? 255 : static_cast<std::uint8_t>(noise());
        }
        auto bytes = PngCodec::encode(image, c.bands);
        ASSERT_TRUE(bytes) << bytes.error().message;

        // Every chunk is sound, and the data chunks hold one zlib stream whose checksum holds.
        const Chunks chunks = readChunks(*bytes);
        EXPECT_TRUE(chunks.wellFormed);
        // Each band ends up in a data chunk of its own and holds at least one row: 5 rows asked
        // for in 9 bands give 5 chunks.
        EXPECT_EQ(chunks.dataChunks, std::min(c.bands, c.height));
        const std::size_t channels = c.opaque ? 3 : 4;
        // Each row is a filter byte followed by its pixels: 7 x 5 opaque takes 5 * (1 + 21) = 110
        // bytes. The one byte of spare room lets a stream that is a byte too long show in the
        // length.
        std::vector<std::uint8_t> filtered(static_cast<std::size_t>(c.height) * (1 + channels * static_cast<std::size_t>(c.width)) + 1);
        // Goes in as the room available and comes back as the number of bytes inflated.
        uLongf length = static_cast<uLongf>(filtered.size());
        EXPECT_EQ(uncompress(filtered.data(), &length, chunks.data.data(), static_cast<uLong>(chunks.data.size())), Z_OK);
        EXPECT_EQ(length, filtered.size() - 1);

        // libpng reads every pixel back.
        auto decoded = PngCodec::decode(*bytes);
        ASSERT_TRUE(decoded) << decoded.error().message;
        ASSERT_EQ(decoded->size(), image.size());
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            wrong += !std::equal(image.row(y), image.row(y) + c.width * Image::bytesPerPixel, decoded->row(y));
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PngCodec, RefusesEmptyPicturesAndDamagedFiles) {
    EXPECT_FALSE(PngCodec::encode(Image()));
    auto bytes = PngCodec::encode(Image(PixelSize{4, 4}));
    ASSERT_TRUE(bytes);
    // Half a file still begins like a PNG, so the refusal has to come from the missing rest and
    // not from the signature.
    bytes->resize(bytes->size() / 2);
    EXPECT_FALSE(PngCodec::decode(*bytes));
    const std::vector<std::uint8_t> garbage(64, 0x42);
    EXPECT_FALSE(PngCodec::hasSignature(garbage));
    EXPECT_FALSE(PngCodec::decode(garbage));
}

}  // namespace
}  // namespace orvane::platform::graphics
