#pragma once
// A size in whole pixels, and the one rule every thumbnail and generated frame is sized by.

namespace orvane::platform::graphics {

struct PixelSize {
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    int longerSide() const { return width > height ? width : height; }

    // The largest size with this aspect ratio that fits inside `bound`, never larger than this
    // size itself: pictures are only ever scaled down. A bound side of zero or less leaves that
    // side unconstrained, so PixelSize{} as a bound means "full size". No side rounds to zero.
    PixelSize fittedWithin(PixelSize bound) const;

    // Width and height exchanged, as a quarter turn leaves them.
    PixelSize transposed() const { return {height, width}; }

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

}  // namespace orvane::platform::graphics
