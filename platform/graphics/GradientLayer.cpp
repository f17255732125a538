/*
 * Reads and writes the gradient's colours and end points through the base layer's read() and
 * edit(); the values live in the layer's properties, and this class holds no state of its own.
 */
#include "platform/graphics/GradientLayer.h"

#include "platform/graphics/LayerNode.h"

namespace orvane::platform::graphics {

std::shared_ptr<GradientLayer> GradientLayer::create() { return std::shared_ptr<GradientLayer>(new GradientLayer()); }

GradientLayer::GradientLayer() : Layer(LayerKind::gradient) {}

std::vector<Colour> GradientLayer::colours() const {
    std::vector<Colour> colours;
    // Copies the whole list, so what the caller gets does not change with later edits.
    read([&](const LayerProperties& p) { colours = p.colours; });
    return colours;
}
void GradientLayer::setColours(std::vector<Colour> colours) {
    // The list is moved into the properties, which is why the setter takes it by value.
    edit([&](LayerProperties& p) { p.colours = std::move(colours); });
}
Point GradientLayer::startPoint() const {
    Point point;
    read([&](const LayerProperties& p) { point = p.startPoint; });
    return point;
}
void GradientLayer::setStartPoint(const Point& point) {
    edit([&](LayerProperties& p) { p.startPoint = point; });
}
Point GradientLayer::endPoint() const {
    Point point;
    read([&](const LayerProperties& p) { point = p.endPoint; });
    return point;
}
void GradientLayer::setEndPoint(const Point& point) {
    edit([&](LayerProperties& p) { p.endPoint = point; });
}

}  // namespace orvane::platform::graphics
