/*
 * Checks how pictures are turned to each orientation, pixel by pixel, and how transforms and EXIF
 * numbers map to orientations. The first test spells out the results for a tiny picture, so they
 * can be checked by eye. The second compares a larger picture against coordinate formulas, to
 * catch errors at tile borders and ragged edges. The last test closes the loop through the frame
 * pattern, which is drawn upright, turned, and then has to name the turn it went through.
 */
#include "platform/graphics/ImageOrientation.h"

#include "tests/fixtures/FramePattern.h"

#include <gtest/gtest.h>

#include <utility>

namespace orvane::platform::graphics {
namespace {

// The frame pattern test walks this list; an orientation left out here would go untested there
// without any failure. The sixth entry, right, is also what EXIF value 6 gives.
constexpr ImageOrientation allOrientations[] = {
    ImageOrientation::up,           ImageOrientation::upMirrored, ImageOrientation::down,
    ImageOrientation::downMirrored, ImageOrientation::leftMirrored, ImageOrientation::right,
    ImageOrientation::rightMirrored, ImageOrientation::left,
};

TEST(ImageOrientation, TurnsPixelsTheWayEachTagSays) {
    // A 3 x 2 picture whose pixels are numbered in their red channel, row by row.
    Image stored(PixelSize{3, 2});
    // i % 3 is the column and i / 3 the row, so 5 lands at (2, 1), the last pixel. Bgra lists blue
    // first, which puts the number third, in red.
    for (int i = 0; i < 6; ++i) stored.setPixel(i % 3, i / 3, Bgra{0, 0, static_cast<std::uint8_t>(i), 255});
    struct Case {
        ImageOrientation orientation;
        PixelSize size;
        std::vector<int> shown;  // red channel, row by row
    };
    // The numbers are listed by the rows of the turned picture, not of the stored one. For right
    // the result is 2 wide, and its first row {3, 0} is the stored left column read from the
    // bottom up.
    const Case cases[] = {
        {ImageOrientation::up, {3, 2}, {0, 1, 2, 3, 4, 5}},
        {ImageOrientation::upMirrored, {3, 2}, {2, 1, 0, 5, 4, 3}},
        {ImageOrientation::down, {3, 2}, {5, 4, 3, 2, 1, 0}},
        {ImageOrientation::downMirrored, {3, 2}, {3, 4, 5, 0, 1, 2}},
        {ImageOrientation::leftMirrored, {2, 3}, {0, 3, 1, 4, 2, 5}},
        {ImageOrientation::right, {2, 3}, {3, 0, 4, 1, 5, 2}},
        {ImageOrientation::rightMirrored, {2, 3}, {5, 2, 4, 1, 3, 0}},
        {ImageOrientation::left, {2, 3}, {2, 5, 1, 4, 0, 3}},
    };
    for (const auto& c : cases) {
        const Image shown = Orientation::apply(stored, c.orientation);
        // Stops the test on a wrong size, since the loops below run over the size of the result
        // and the lists would no longer line up.
        ASSERT_EQ(shown.size(), c.size) << static_cast<int>(c.orientation);
        std::vector<int> reds;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) reds.push_back(shown.pixel(x, y).red);
        EXPECT_EQ(reds, c.shown) << static_cast<int>(c.orientation);
        // One pixel is enough to prove the round trip: of the four orientations that keep the 3 x
        // 2 shape, only up leaves 5 at (2, 1). The others put 3, 0 or 2 there.
        EXPECT_EQ(Orientation::apply(shown, Orientation::inverse(c.orientation)).pixel(2, 1).red, 5);
    }
}

TEST(ImageOrientation, TurnsPicturesOfManyTilesWithRaggedEdges) {
    // Each pixel holds its stored column in blue and its row in green; neither side is a whole
    // number of tiles.
    const int width = 77, height = 45;
    // Columns reach 76 and rows 44, so both fit a byte and the casts below lose nothing. Each
    // pixel therefore names its own stored place.
    Image stored(PixelSize{width, height});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            stored.setPixel(x, y, Bgra{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255});
    struct Case {
        ImageOrientation orientation;
        // The stored pixel that the shown pixel (X, Y) shows.
        std::pair<int, int> (*from)(int X, int Y, int w, int h);
    };
    // w and h are the sides of the stored picture, also for the quarter turns that swap them. With
    // right, the shown pixel (0, 0) comes from (0, h - 1) = (0, 44), the stored bottom left
    // corner.
    const Case cases[] = {
        {ImageOrientation::up, [](int X, int Y, int, int) { return std::pair{X, Y}; }},
        {ImageOrientation::upMirrored, [](int X, int Y, int w, int) { return std::pair{w - 1 - X, Y}; }},
        {ImageOrientation::down, [](int X, int Y, int w, int h) { return std::pair{w - 1 - X, h - 1 - Y}; }},
        {ImageOrientation::downMirrored, [](int X, int Y, int, int h) { return std::pair{X, h - 1 - Y}; }},
        {ImageOrientation::leftMirrored, [](int X, int Y, int, int) { return std::pair{Y, X}; }},
        {ImageOrientation::right, [](int X, int Y, int, int h) { return std::pair{Y, h - 1 - X}; }},
        {ImageOrientation::rightMirrored, [](int X, int Y, int w, int h) { return std::pair{w - 1 - Y, h - 1 - X}; }},
        {ImageOrientation::left, [](int X, int Y, int w, int) { return std::pair{w - 1 - Y, X}; }},
    };
    for (const auto& c : cases) {
        const Image shown = Orientation::apply(stored, c.orientation);
        ASSERT_EQ(shown.size(), Orientation::orientedSize(stored.size(), c.orientation));
        // Mismatches are counted rather than reported one at a time, so a wrong turn gives one
        // failure instead of up to 3465.
        int wrong = 0;
        for (int Y = 0; Y < shown.height(); ++Y) {
            for (int X = 0; X < shown.width(); ++X) {
                const auto [x, y] = c.from(X, Y, width, height);
                const Bgra pixel = shown.pixel(X, Y);
                // The joined conditions yield 0 or 1, so a pixel with several wrong channels
                // counts once. Red and alpha are the same everywhere and show up bytes that were
                // shifted or left unwritten.
                wrong += pixel.blue != x || pixel.green != y || pixel.red != 7 || pixel.alpha != 255;
            }
        }
        EXPECT_EQ(wrong, 0) << static_cast<int>(c.orientation);
    }
}

// Only the directions of the axes decide the result. In the mirrored case, {-2, 0, 0, 2, 128, 0},
// x is flipped, both axes are doubled and the picture is moved by 128, yet it still counts as
// upMirrored.
TEST(ImageOrientation, TransformsMapToTheOrientationTheyAmountTo) {
    EXPECT_EQ(Orientation::fromTransform(AffineTransform::identity()), ImageOrientation::up);
    EXPECT_EQ(Orientation::fromTransform(AffineTransform::quarterTurns(90, 64, 48)), ImageOrientation::right);
    EXPECT_EQ(Orientation::fromTransform(AffineTransform::quarterTurns(180, 64, 48)), ImageOrientation::down);
    EXPECT_EQ(Orientation::fromTransform(AffineTransform::quarterTurns(-90, 64, 48)), ImageOrientation::left);
    // Scale and translation do not matter; a mirrored movie is still recognised.
    EXPECT_EQ(Orientation::fromTransform({-2, 0, 0, 2, 128, 0}), ImageOrientation::upMirrored);
    // 0.7071 is the sine and cosine of 45 degrees; an eighth of a turn matches no orientation, so
    // the answer is empty and not the nearest one.
    EXPECT_EQ(Orientation::fromTransform({0.7071, 0.7071, -0.7071, 0.7071, 0, 0}), std::nullopt);
    // EXIF numbers its orientations from 1 to 8, so 0 and 9 are the nearest values outside the
    // range.
    EXPECT_EQ(Orientation::fromExifValue(0), std::nullopt);
    EXPECT_EQ(Orientation::fromExifValue(9), std::nullopt);
    EXPECT_EQ(Orientation::fromExifValue(6), ImageOrientation::right);
}

TEST(ImageOrientation, FramePatternReadsBackEveryOrientation) {
    // The sides differ, so quarter turns give a 48 x 64 picture and the pattern has to be found in
    // both shapes.
    const Image upright = test::FramePattern::make(PixelSize{64, 48}, 1234);
    for (ImageOrientation orientation : allOrientations) {
        const Image turned = Orientation::apply(upright, orientation);
        EXPECT_EQ(test::FramePattern::readOrientation(turned), orientation) << static_cast<int>(orientation);
    }
    EXPECT_EQ(test::FramePattern::readFrameNumber(upright), 1234);
    // A flat grey picture carries no pattern; the reader has to answer that there is no number
    // rather than make one up.
    EXPECT_EQ(test::FramePattern::readFrameNumber(Image(PixelSize{64, 48}, Bgra{128, 128, 128, 255})), std::nullopt);
}

}  // namespace
}  // namespace orvane::platform::graphics
