/*
 * Ties a layer to one sample renderer, which the constructor keeps and also puts on the layer's
 * node. Gravity is kept in the layer's properties and goes through read() and edit(), while the
 * timebase calls go straight to the renderer.
 */
#include "platform/graphics/DisplayLayer.h"

#include "platform/graphics/LayerNode.h"

namespace orvane::platform::graphics {

std::shared_ptr<DisplayLayer> DisplayLayer::create() { return create(media::SampleBufferRenderer::Settings{}); }

std::shared_ptr<DisplayLayer> DisplayLayer::create(media::SampleBufferRenderer::Settings settings) {
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<DisplayLayer>(new DisplayLayer(media::SampleBufferRenderer::create(std::move(settings))));
}

DisplayLayer::DisplayLayer(std::shared_ptr<media::SampleBufferRenderer> renderer)
    : Layer(LayerKind::display), renderer_(std::move(renderer)) {
    node()->renderer = renderer_;
}

ContentsGravity DisplayLayer::videoGravity() const {
    ContentsGravity gravity{};
    // The value is copied out inside the callback; no reference to the properties outlives the
    // read.
    read([&](const LayerProperties& p) { gravity = p.videoGravity; });
    return gravity;
}

void DisplayLayer::setVideoGravity(ContentsGravity gravity) {
    edit([&](LayerProperties& p) { p.videoGravity = gravity; });
}

void DisplayLayer::setControlTimebase(std::shared_ptr<media::Timebase> timebase) {
    renderer_->setControlTimebase(std::move(timebase));
}

std::shared_ptr<media::Timebase> DisplayLayer::controlTimebase() const { return renderer_->controlTimebase(); }

}  // namespace orvane::platform::graphics
