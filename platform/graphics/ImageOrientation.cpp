/*
 * Describes each orientation by a small matrix of signs and derives most answers from that table.
 * fromTransform searches it from signs to orientation; apply uses it the other way, to work out
 * where each stored pixel lands. Whether width and height swap also follows from it, and only
 * inverse keeps cases of its own.
 */
#include "platform/graphics/ImageOrientation.h"

#include <cmath>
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
    // For a picture 3 wide and 2 high turned right, the shown one is 2 by 3 and offsetX is 1:
    // stored (0, 0) lands at (1, 0) and stored (2, 1) at (0, 2).
    const Turn turn = turnOf(orientation);
    Image shown(orientedSize(stored.size(), orientation));
    // Negative entries count from the far edge of the stored picture.
    const int offsetX = (turn.a < 0 ? stored.width() - 1 : 0) + (turn.c < 0 ? stored.height() - 1 : 0);
    const int offsetY = (turn.b < 0 ? stored.width() - 1 : 0) + (turn.d < 0 ? stored.height() - 1 : 0);
    // Each stored pixel has its own place in the shown picture, so the loops overwrite all of its
    // initial fill.
    for (int y = 0; y < stored.height(); ++y) {
        const std::uint8_t* source = stored.row(y);
        for (int x = 0; x < stored.width(); ++x) {
            const int shownX = turn.a * x + turn.c * y + offsetX;
            const int shownY = turn.b * x + turn.d * y + offsetY;
            std::memcpy(shown.row(shownY) + static_cast<std::size_t>(shownX) * Image::bytesPerPixel,
                        source + static_cast<std::size_t>(x) * Image::bytesPerPixel, Image::bytesPerPixel);
        }
    }
    return shown;
}

}  // namespace orvane::platform::graphics::Orientation
