#include "platform/graphics/PixelSize.h"

#include <algorithm>
#include <cmath>

namespace orvane::platform::graphics {

PixelSize PixelSize::fittedWithin(PixelSize bound) const {
    if (empty()) return {};
    double factor = 1.0;
    if (bound.width > 0) factor = std::min(factor, static_cast<double>(bound.width) / width);
    if (bound.height > 0) factor = std::min(factor, static_cast<double>(bound.height) / height);
    if (factor >= 1.0) return *this;
    // Rounded, then clamped so that rounding can neither break the bound nor reach zero.
    auto side = [factor](int length, int limit) {
        int scaled = static_cast<int>(std::lround(length * factor));
        if (limit > 0) scaled = std::min(scaled, limit);
        return std::max(scaled, 1);
    };
    return {side(width, bound.width), side(height, bound.height)};
}

}  // namespace orvane::platform::graphics
