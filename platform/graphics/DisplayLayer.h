#pragma once
// A layer that shows the displayed frame of its sample renderer, placed by its video gravity.
// The renderer decodes on its own thread; the compositor asks it for the frame on screen each
// time it draws, so frames reach the surface only when a host pulls.

#include "platform/graphics/Layer.h"
#include "platform/media/SampleBufferRenderer.h"
#include "platform/media/Timebase.h"

#include <memory>

namespace orvane::platform::graphics {

class DisplayLayer final : public Layer {
public:
    // With a renderer made with default settings.
    static std::shared_ptr<DisplayLayer> create();
    // With a renderer made with `settings` (tests give it a ManualClock).
    static std::shared_ptr<DisplayLayer> create(media::SampleBufferRenderer::Settings settings);

    // Made with the layer; the same for its whole life. Everything is enqueued here.
    const std::shared_ptr<media::SampleBufferRenderer>& sampleBufferRenderer() const { return renderer_; }

    // resizeAspect by default.
    ContentsGravity videoGravity() const;
    void setVideoGravity(ContentsGravity gravity);

    // The renderer's control timebase.
    void setControlTimebase(std::shared_ptr<media::Timebase> timebase);
    std::shared_ptr<media::Timebase> controlTimebase() const;

private:
    explicit DisplayLayer(std::shared_ptr<media::SampleBufferRenderer> renderer);

    std::shared_ptr<media::SampleBufferRenderer> renderer_;
};

}  // namespace orvane::platform::graphics
