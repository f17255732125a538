#pragma once
// A shared surface held by a host object instance (a snapshot's surface): it crosses the
// connection as its descriptor, which the host maps with RemoteSurface::adopt.

#include "platform/graphics/SharedSurface.h"
#include "platform/wallpaperkit/RawInstance.h"

#include <memory>

namespace orvane::platform::wallpaperkit {

class SurfaceReference final : public InstanceReference {
public:
    explicit SurfaceReference(std::shared_ptr<const graphics::SharedSurface> surface) : surface_(std::move(surface)) {}

    // A descriptor value with a duplicate of the surface's memfd (null when dup fails).
    ReflectedValue reflect() const override;
    const std::shared_ptr<const graphics::SharedSurface>& surface() const { return surface_; }

private:
    std::shared_ptr<const graphics::SharedSurface> surface_;
};

}  // namespace orvane::platform::wallpaperkit
