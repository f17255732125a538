/*
 * Checks two calculations on plain numbers: the pixel size of a display from its points and scale,
 * and the placing of several displays in one row on a screen. Expected rectangles are written as
 * x, y, width and height.
 */
#include <gtest/gtest.h>

#include <vector>

#include "agent/WindowLayout.h"

namespace orvane::agent {
namespace {

using platform::graphics::PixelRect;
using platform::graphics::PixelSize;

struct LayoutCase {
    const char* what;
    std::vector<PixelSize> displays;
    PixelSize screen;
    std::vector<PixelRect> windows;
};

TEST(WindowLayout, DisplaysSitSideBySideShrunkByOneFactorToFitTheScreenAndNeverEnlarged) {
    // Worked rows: 1000x2000 on a height of 1080 gives the factor 0.54, hence 540x1080. 100000x10
    // on a width of 1000 gives 0.01, and the resulting height of 0.1 is raised to 1.
    const LayoutCase cases[] = {
        {"one display the screen's size", {{1920, 1080}}, {1920, 1080}, {{0, 0, 1920, 1080}}},
        {"a small display stays small", {{640, 480}}, {1920, 1080}, {{0, 0, 640, 480}}},
        {"two displays that fit", {{1280, 720}, {1024, 768}}, {2560, 1440}, {{0, 0, 1280, 720}, {1280, 0, 1024, 768}}},
        // 4304 pixels of row on 1920: the width decides (0.4461), and the row ends at the screen's edge.
        {"a row too wide", {{3024, 1964}, {1280, 720}}, {1920, 1080}, {{0, 0, 1349, 876}, {1349, 0, 571, 321}}},
        {"a display too tall", {{1000, 2000}}, {1920, 1080}, {{0, 0, 540, 1080}}},
        {"no side shrinks to nothing", {{100000, 10}}, {1000, 1000}, {{0, 0, 1000, 1}}},
        {"no displays", {}, {1920, 1080}, {}},
    };
    // A failed row does not stop the loop, so the text in what tells which row broke.
    for (const auto& c : cases) EXPECT_EQ(WindowLayout::arrange(c.displays, c.screen), c.windows) << c.what;
}

TEST(WindowLayout, ADisplaysPixelSizeIsItsPointsTimesItsScale) {
    const auto display = [](double width, double height, double scale) {
        platform::system::Display made;
        made.width = width;
        made.height = height;
        made.scale = scale;
        return made;
    };
    EXPECT_EQ(WindowLayout::pixelSize(display(1512, 982, 2.0)), (PixelSize{3024, 1964}));
    EXPECT_EQ(WindowLayout::pixelSize(display(1280, 720, 1.0)), (PixelSize{1280, 720}));
    // 0.2 points at scale 1 is less than a pixel; a side still comes out as 1, not 0.
    EXPECT_EQ(WindowLayout::pixelSize(display(0.2, 0.2, 1.0)), (PixelSize{1, 1}));
}

}  // namespace
}  // namespace orvane::agent
