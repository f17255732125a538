#pragma once
// The host's word about surfaces it already has: how they are presented now (desktop, lock
// screen, idle) and what its activity is, which re-applies the playback policy to every
// renderer; and that it no longer needs one, which tears the surface down after the grace
// period unless an acquire of it comes first.
//
// Both bodies run on the lifecycle queue and never reply an error.

#include <sys/types.h>

#include "AurivexExtension/SurfaceAcquisition.h"
#include "AurivexExtension/SurfaceServices.h"
#include "platform/wallpaperkit/Connection.h"
#include "platform/wallpaperkit/ReflectedValue.h"

namespace orvane::ext {

class SurfaceUpdate {
public:
    explicit SurfaceUpdate(SurfaceServices services) : services_(std::move(services)) {}

    // A mode change under "alwaysPauseDesktop" while the host is active ramps over two
    // seconds; every other change applies at once.
    void updateBody(const platform::wallpaperkit::ReflectedValue* request,
                    const platform::wallpaperkit::ReplySender& reply, SurfaceConnectionState& connection,
                    pid_t connectionPID) const;
    void invalidateBody(const platform::wallpaperkit::ReflectedValue* id,
                        const platform::wallpaperkit::ReplySender& reply) const;

private:
    SurfaceServices services_;
};

}  // namespace orvane::ext
