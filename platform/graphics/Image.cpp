/*
 * Allocates the memory of a picture and reads, writes and fills its pixels. Both ways of making a
 * sized picture go through the private constructor, which only allocates; the public constructor
 * then paints the whole area with fillRect.
 */
#include "platform/graphics/Image.h"

#include <algorithm>
#include <cstring>

namespace orvane::platform::graphics {

Image::Image(PixelSize size, Bgra fill) : Image(size, nullptr) { fillRect(0, 0, size.width, size.height, fill); }

// An empty size returns early, leaving stride 0 and no pixel memory.
Image::Image(PixelSize size, std::nullptr_t) {
    if (size.empty()) return;
    size_ = size;
    // Rows are packed without padding; widening before the multiplication keeps the byte counts
    // out of int arithmetic.
    stride_ = static_cast<std::size_t>(size.width) * bytesPerPixel;
    pixels_.resize(stride_ * static_cast<std::size_t>(size.height));
}

Image Image::uninitialized(PixelSize size) { return Image(size, nullptr); }

// Coordinates are not checked here or in setPixel: callers must stay inside the picture.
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
    // Clips to the picture: x = -2 with rectWidth 5 in a picture 10 wide gives columns 0 to 2, so
    // 12 bytes are copied per row.
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + rectWidth, width());
    const int bottom = std::min(y + rectHeight, height());
    if (left >= right || top >= bottom) return;
    // One row painted pixel by pixel, the others copied from it: whole pictures are filled on
    // every construction, so this is on the path of every decode.
    for (int column = left; column < right; ++column) setPixel(column, top, colour);
    const std::size_t offset = static_cast<std::size_t>(left) * bytesPerPixel;
    const std::size_t length = static_cast<std::size_t>(right - left) * bytesPerPixel;
    for (int line = top + 1; line < bottom; ++line) std::memcpy(row(line) + offset, row(top) + offset, length);
}

}  // namespace orvane::platform::graphics
