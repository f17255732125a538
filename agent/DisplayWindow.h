#pragma once
// Where a display's frames are shown as they are pulled: a window on an X server (see
// X11DisplayWindow.h). The puller calls in from its own loop, so nothing here may wait on the
// window system: a window draws on a thread of its own and skips frames it had no time for.

#include <memory>

#include "platform/graphics/SharedSurface.h"

namespace orvane::agent {

class DisplayWindow {
public:
    virtual ~DisplayWindow() = default;

    // From now on the window shows `surface`'s frames; none leaves it black.
    virtual void show(std::shared_ptr<const platform::graphics::SharedSurface> surface) = 0;
    // A frame was pulled: the surface's latest frame is the one to show.
    virtual void frameReady() = 0;
};

}  // namespace orvane::agent
