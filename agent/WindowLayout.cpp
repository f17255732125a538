/*
 * Turns display sizes into window rectangles along the top edge of an X screen in two passes: one
 * sums the widths and finds the greatest height, the other places the scaled rectangles.
 */
#include "agent/WindowLayout.h"

#include <algorithm>
#include <cmath>

namespace orvane::agent::WindowLayout {

using platform::graphics::PixelRect;
using platform::graphics::PixelSize;

namespace {

int side(double length) { return std::max(1, static_cast<int>(std::lround(length))); }

}  // namespace

PixelSize pixelSize(const platform::system::Display& display) {
    return {side(display.width * display.scale), side(display.height * display.scale)};
}

std::vector<PixelRect> arrange(const std::vector<PixelSize>& displays, PixelSize screen) {
    double rowWidth = 0;
    double rowHeight = 0;
    for (const auto& display : displays) {
        rowWidth += display.width;
        rowHeight = std::max(rowHeight, double(display.height));
    }
    // A row or screen side of zero leaves the factor alone, so nothing is divided by zero.
    double factor = 1;
    if (rowWidth > 0 && screen.width > 0) factor = std::min(factor, screen.width / rowWidth);
    if (rowHeight > 0 && screen.height > 0) factor = std::min(factor, screen.height / rowHeight);
    std::vector<PixelRect> windows;
    // Left edges from the scaled running sum, so rounding never opens a gap or an overlap.
    double left = 0;
    // Displays of 2560x1440 and 1920x1080 on a 1920x1080 screen give the factor 1920/4480: x runs
    // from 0 to 1097 and 1097 to 1920, with heights 617 and 463.
    for (const auto& display : displays) {
        const int x = static_cast<int>(std::lround(left * factor));
        const int right = static_cast<int>(std::lround((left + display.width) * factor));
        windows.push_back({x, 0, std::max(1, right - x), side(display.height * factor)});
        left += display.width;
    }
    return windows;
}

}  // namespace orvane::agent::WindowLayout
