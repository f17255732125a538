#pragma once
// Rectangles of whole pixels, and a writable BGRA pixel area owned by someone else (a surface's
// buffer, a part of an Image) that converters and the compositor draw into.

#include "platform/graphics/PixelSize.h"

#include <cstddef>
#include <cstdint>

namespace orvane::platform::graphics {

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    PixelSize size() const { return {width, height}; }
    // The part of this rectangle inside `other`; empty when they do not meet.
    PixelRect intersected(const PixelRect& other) const;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Rows top first, `stride` bytes apart, 4 bytes per pixel in blue, green, red, alpha order.
struct PixelRegion {
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    PixelSize size;

    bool empty() const { return pixels == nullptr || size.empty(); }
    std::uint8_t* row(int y) const { return pixels + static_cast<std::size_t>(y) * stride; }
    // The sub-area `rect`, which must lie inside this region.
    PixelRegion sub(const PixelRect& rect) const {
        return {row(rect.y) + static_cast<std::size_t>(rect.x) * 4, stride, rect.size()};
    }
};

}  // namespace orvane::platform::graphics
