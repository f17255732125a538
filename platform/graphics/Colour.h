#pragma once
// A colour with red, green, blue and alpha components from 0 to 1 (generic RGB, straight alpha),
// as layers take their background and gradient colours.

namespace orvane::platform::graphics {

struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static constexpr Colour genericRgb(double red, double green, double blue, double alpha = 1) {
        return {red, green, blue, alpha};
    }

    friend bool operator==(const Colour&, const Colour&) = default;
};

}  // namespace orvane::platform::graphics
