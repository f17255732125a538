#pragma once
// A decoded picture in memory: 8-bit blue, green, red, alpha per pixel (straight, not
// premultiplied alpha), rows top first, each row `stride` bytes apart.

#include "platform/graphics/PixelMemory.h"
#include "platform/graphics/PixelSize.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::platform::graphics {

struct Bgra {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t alpha = 255;

    friend bool operator==(const Bgra&, const Bgra&) = default;
};

class Image {
public:
    static constexpr int bytesPerPixel = 4;

    Image() = default;
    // A picture of the given size filled with one colour (opaque black unless told otherwise).
    explicit Image(PixelSize size, Bgra fill = {});
    // A picture whose pixels are whatever the memory held, for a decoder that writes every one
    // of them: filling a large picture first costs as much as writing it.
    static Image uninitialized(PixelSize size);

    int width() const { return size_.width; }
    int height() const { return size_.height; }
    PixelSize size() const { return size_; }
    std::size_t stride() const { return stride_; }
    bool empty() const { return size_.empty(); }

    std::uint8_t* pixels() { return pixels_.data(); }
    const std::uint8_t* pixels() const { return pixels_.data(); }
    std::uint8_t* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * stride_; }
    const std::uint8_t* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * stride_; }

    Bgra pixel(int x, int y) const;
    void setPixel(int x, int y, Bgra colour);
    // Paints the rectangle clipped to the picture.
    void fillRect(int x, int y, int width, int height, Bgra colour);

private:
    explicit Image(PixelSize size, std::nullptr_t);

    PixelSize size_;
    std::size_t stride_ = 0;
    std::vector<std::uint8_t, PixelAllocator<std::uint8_t>> pixels_;
};

}  // namespace orvane::platform::graphics
