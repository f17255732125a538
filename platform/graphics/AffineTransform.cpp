/*
 * Maps a clockwise angle to its exact quarter-turn matrix.
 */
#include "platform/graphics/AffineTransform.h"

namespace orvane::platform::graphics {

AffineTransform AffineTransform::quarterTurns(int clockwiseDegrees, double width, double height) {
    // Adding 360 brings a negative remainder into range: -90 becomes 270.
    switch (((clockwiseDegrees % 360) + 360) % 360) {
        case 90: return {0, 1, -1, 0, height, 0};
        case 180: return {-1, 0, 0, -1, width, height};
        case 270: return {0, -1, 1, 0, 0, width};
        default: return identity();
    }
}

}  // namespace orvane::platform::graphics
