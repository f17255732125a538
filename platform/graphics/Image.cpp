#include "platform/graphics/Image.h"

#include <algorithm>

namespace orvane::platform::graphics {

Image::Image(PixelSize size, Bgra fill) {
    if (size.empty()) return;
    size_ = size;
    stride_ = static_cast<std::size_t>(size.width) * bytesPerPixel;
    pixels_.resize(stride_ * static_cast<std::size_t>(size.height));
    fillRect(0, 0, size.width, size.height, fill);
}

Bgra Image::pixel(int x, int y) const {
    const std::uint8_t* p = row(y) + static_cast<std::size_t>(x) * bytesPerPixel;
    return {p[0], p[1], p[2], p[3]};
}

void Image::setPixel(int x, int y, Bgra colour) {
    std::uint8_t* p = row(y) + static_cast<std::size_t>(x) * bytesPerPixel;
    p[0] = colour.blue;
    p[1] = colour.green;
    p[2] = colour.red;
    p[3] = colour.alpha;
}

void Image::fillRect(int x, int y, int rectWidth, int rectHeight, Bgra colour) {
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + rectWidth, width());
    const int bottom = std::min(y + rectHeight, height());
    for (int line = top; line < bottom; ++line) {
        for (int column = left; column < right; ++column) setPixel(column, line, colour);
    }
}

}  // namespace orvane::platform::graphics
