/*
 * Sends a surface as a duplicate of its descriptor, so that the value owns one apart from the
 * surface's; without a surface it is null.
 */
#include "platform/wallpaperkit/SurfaceReference.h"

namespace orvane::platform::wallpaperkit {

ReflectedValue SurfaceReference::reflect() const {
    if (!surface_) return ReflectedValue::null();
    FileDescriptor duplicate = surface_->descriptor().duplicate();
    if (!duplicate) return ReflectedValue::null();
    return ReflectedValue::descriptor(std::make_shared<const FileDescriptor>(std::move(duplicate)));
}

}  // namespace orvane::platform::wallpaperkit
