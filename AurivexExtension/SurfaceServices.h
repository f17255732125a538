#pragma once
// What the surface requests (acquire, update, invalidate) work with. The process uses the
// shared instances; tests give their own registry, queues on a manual clock and so on.

#include <filesystem>
#include <memory>

#include "AurivexExtension/ColorDiag.h"
#include "AurivexExtension/Lifecycle.h"
#include "AurivexExtension/PolicyApplication.h"
#include "AurivexExtension/StillBisect.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace orvane::platform::dispatch {
class TaskPool;
}

namespace orvane::ext {

class BMPCache;
class PowerMonitor;
class VideoDiscovery;
class WallpaperPrefs;
class WallpaperState;

struct SurfaceServices {
    WallpaperState& registry;
    const VideoDiscovery& discovery;
    const BMPCache& stillCache;
    WallpaperPrefs& prefs;
    const PowerMonitor& power;
    // Where the request bodies and the teardowns run.
    platform::dispatch::DispatchQueue lifecycleQueue;
    Lifecycle::Teardowns& teardowns;
    // Renderer creation runs here.
    const platform::dispatch::TaskPool& tasks;
    ColorDiag& colorDiag;
    StillBisect& stillBisect;
    // The renderers' clock; the system clock when none.
    std::shared_ptr<platform::dispatch::Clock> rendererClock;
    PolicyDelivery delivery = deliverPolicy;

    static SurfaceServices shared();
    // The same services with the request bodies and teardowns on another lifecycle queue.
    SurfaceServices onLifecycle(platform::dispatch::DispatchQueue queue, Lifecycle::Teardowns& tableOnQueue) const;
};

}  // namespace orvane::ext
