#include "platform/graphics/ImageOrientation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace orvane::platform::graphics::Orientation {
namespace {

// Where a stored pixel lands, as the 2x2 part of a transform (x' = a*x + c*y, y' = b*x + d*y),
// each entry -1, 0 or 1; the translation back into the picture follows from the signs.
struct Turn {
    int a, b, c, d;
};

Turn turnOf(ImageOrientation orientation) {
    switch (orientation) {
        case ImageOrientation::up: return {1, 0, 0, 1};
        case ImageOrientation::upMirrored: return {-1, 0, 0, 1};
        case ImageOrientation::down: return {-1, 0, 0, -1};
        case ImageOrientation::downMirrored: return {1, 0, 0, -1};
        case ImageOrientation::leftMirrored: return {0, 1, 1, 0};
        // With rows counted downwards, x' = -y and y' = x take the stored top row to the
        // right-hand column.
        case ImageOrientation::right: return {0, 1, -1, 0};
        case ImageOrientation::rightMirrored: return {0, -1, -1, 0};
        case ImageOrientation::left: return {0, -1, 1, 0};
    }
    // Reached only by a value outside the enumeration, which then counts as up.
    return {1, 0, 0, 1};
}

// Keeping only the sign drops the scale. The margin absorbs rounding, such as a cosine of 90
// degrees that comes out near 6e-17 instead of 0.
int signOf(double value) {
    constexpr double epsilon = 1e-6;
    if (value > epsilon) return 1;
    if (value < -epsilon) return -1;
    return 0;
}

}  // namespace

std::optional<ImageOrientation> fromExifValue(int value) {
    if (value < 1 || value > 8) return std::nullopt;
    return static_cast<ImageOrientation>(value);
}

std::optional<ImageOrientation> fromTransform(const AffineTransform& transform) {
    const Turn turn{signOf(transform.a), signOf(transform.b), signOf(transform.c), signOf(transform.d)};
    for (int value = 1; value <= 8; ++value) {
        const auto candidate = static_cast<ImageOrientation>(value);
        const Turn known = turnOf(candidate);
        // The eight rows differ, so at most one matches. A 45-degree turn has four non-zero signs
        // and matches none.
        if (known.a == turn.a && known.b == turn.b && known.c == turn.c && known.d == turn.d) return candidate;
    }
    return std::nullopt;
}

ImageOrientation inverse(ImageOrientation orientation) {
    // Mirrorings and the half turn undo themselves; the quarter turns undo each other.
    switch (orientation) {
        case ImageOrientation::right: return ImageOrientation::left;
        case ImageOrientation::left: return ImageOrientation::right;
        default: return orientation;
    }
}

// In each row exactly one of a and c is non-zero, so a zero a means the shown x comes from the
// stored y.
bool swapsAxes(ImageOrientation orientation) { return turnOf(orientation).a == 0; }

PixelSize orientedSize(PixelSize stored, ImageOrientation orientation) {
    return swapsAxes(orientation) ? stored.transposed() : stored;
}

Image apply(const Image& stored, ImageOrientation orientation) {
    if (orientation == ImageOrientation::up || stored.empty()) return stored;
    const Turn turn = turnOf(orientation);
    // Every pixel is written below.
    Image shown = Image::uninitialized(orientedSize(stored.size(), orientation));
    // Negative entries count from the far edge of the stored picture.
    const int offsetX = (turn.a < 0 ? stored.width() - 1 : 0) + (turn.c < 0 ? stored.height() - 1 : 0);
    const int offsetY = (turn.b < 0 ? stored.width() - 1 : 0) + (turn.d < 0 ? stored.height() - 1 : 0);
    // A quarter turn walks the target across its rows: square tiles keep the rows a tile writes
    // in the cache, where pixel after pixel across the whole picture would miss on each one.
    constexpr int tile = 32;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(shown.stride());
    // One step along a stored row, and one down a stored column, in target bytes.
    const std::ptrdiff_t alongRow = turn.a * Image::bytesPerPixel + turn.b * stride;
    const std::ptrdiff_t downColumn = turn.c * Image::bytesPerPixel + turn.d * stride;
    std::uint8_t* const origin = shown.pixels() + static_cast<std::ptrdiff_t>(offsetY) * stride +
                                 static_cast<std::ptrdiff_t>(offsetX) * Image::bytesPerPixel;
    for (int top = 0; top < stored.height(); top += tile) {
        const int bottom = std::min(top + tile, stored.height());
        for (int left = 0; left < stored.width(); left += tile) {
            const int right = std::min(left + tile, stored.width());
            for (int y = top; y < bottom; ++y) {
                const std::uint8_t* source = stored.row(y) + static_cast<std::size_t>(left) * Image::bytesPerPixel;
                std::uint8_t* target = origin + y * downColumn + left * alongRow;
                for (int x = left; x < right; ++x, source += Image::bytesPerPixel, target += alongRow)
                    std::memcpy(target, source, Image::bytesPerPixel);
            }
        }
    }
    return shown;
}

}  // namespace orvane::platform::graphics::Orientation
