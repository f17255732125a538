#pragma once
// The eight ways a stored picture may have to be turned or mirrored before it is shown, numbered
// as EXIF numbers them; also what a movie's preferred transform amounts to for its frames.

#include "platform/graphics/AffineTransform.h"
#include "platform/graphics/Image.h"

#include <optional>

namespace orvane::platform::graphics {

enum class ImageOrientation {
    up = 1,             // as stored
    upMirrored = 2,     // mirrored left to right
    down = 3,           // half turn
    downMirrored = 4,   // mirrored top to bottom
    leftMirrored = 5,   // mirrored along the main diagonal (transposed)
    right = 6,          // quarter turn clockwise
    rightMirrored = 7,  // mirrored along the other diagonal
    left = 8,           // quarter turn anticlockwise
};

namespace Orientation {

// The orientation with this EXIF number; none for a number outside 1 to 8.
std::optional<ImageOrientation> fromExifValue(int value);

// The orientation that a transform's rotation and mirroring amount to, ignoring scale and
// translation; none when it is not a multiple of a quarter turn.
std::optional<ImageOrientation> fromTransform(const AffineTransform& transform);

// The orientation that undoes this one.
ImageOrientation inverse(ImageOrientation orientation);

// True when the orientation exchanges width and height.
bool swapsAxes(ImageOrientation orientation);

PixelSize orientedSize(PixelSize stored, ImageOrientation orientation);

// The picture as it is meant to be seen.
Image apply(const Image& stored, ImageOrientation orientation);

}  // namespace Orientation

}  // namespace orvane::platform::graphics
