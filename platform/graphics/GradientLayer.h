#pragma once
// A layer filled with a linear gradient through its colours, evenly spaced, from its start point
// to its end point (unit coordinates of the bounds, (0, 0) at the bottom left). Drawn instead of
// the background colour; contents, if any, go over it.

#include "platform/graphics/Layer.h"

#include <vector>

namespace orvane::platform::graphics {

class GradientLayer final : public Layer {
public:
    static std::shared_ptr<GradientLayer> create();

    // No colours draws nothing; one colour fills the layer.
    std::vector<Colour> colours() const;
    void setColours(std::vector<Colour> colours);
    // (0.5, 0) and (0.5, 1) by default: bottom to top.
    Point startPoint() const;
    void setStartPoint(const Point& point);
    Point endPoint() const;
    void setEndPoint(const Point& point);

private:
    GradientLayer();
};

}  // namespace orvane::platform::graphics
