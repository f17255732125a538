/*
 * Finds the overlap of two pixel rectangles from the larger near edges and the smaller far edges.
 */
#include "platform/graphics/PixelRegion.h"

#include <algorithm>

namespace orvane::platform::graphics {

PixelRect PixelRect::intersected(const PixelRect& other) const {
    const int left = std::max(x, other.x);
    const int top = std::max(y, other.y);
    const int right = std::min(x + width, other.x + other.width);
    const int bottom = std::min(y + height, other.y + other.height);
    // Rectangles that only touch do not meet: spans 0 to 10 and 10 to 20 give left 10 and right
    // 10.
    if (right <= left || bottom <= top) return {left, top, 0, 0};
    return {left, top, right - left, bottom - top};
}

}  // namespace orvane::platform::graphics
