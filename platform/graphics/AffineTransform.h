#pragma once
// A 2-D affine transform in the row-vector convention of movie files and layer geometry:
//   x' = a*x + c*y + tx,   y' = b*x + d*y + ty
// with y pointing down, so (0, 1, -1, 0) turns a picture a quarter turn clockwise on screen.

namespace orvane::platform::graphics {

struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    // A clockwise turn by a multiple of 90 degrees, translated back into the positive quadrant for
    // a picture of the given size, as cameras record portrait movies.
    static AffineTransform quarterTurns(int clockwiseDegrees, double width, double height);

    bool isIdentity() const { return *this == AffineTransform{}; }

    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

}  // namespace orvane::platform::graphics
