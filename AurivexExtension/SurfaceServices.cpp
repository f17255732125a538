/*
 * Gathers the collaborators of the surface requests into one value, either from the process-wide
 * instances or from an existing bundle with its lifecycle part exchanged. The registry, caches and
 * teardown table are held by reference, so copies of a bundle work on the same objects, which must
 * outlive them. The queue and the teardown table are exchanged together, so teardowns stay with
 * the queue they run on.
 */
#include "AurivexExtension/SurfaceServices.h"

#include "AurivexExtension/BMPCache.h"
#include "AurivexExtension/PowerMonitor.h"
#include "AurivexExtension/VideoDiscovery.h"
#include "AurivexExtension/WallpaperPrefs.h"
#include "AurivexExtension/WallpaperState.h"
#include "platform/dispatch/TaskPool.h"
#include "platform/system/Paths.h"

namespace orvane::ext {

SurfaceServices SurfaceServices::shared() {
    // Never destroyed: acquisitions may be in flight until the process ends.
    static auto* const colorDiag = new ColorDiag(platform::paths::containerDocuments());
    static auto* const stillBisect = new StillBisect(platform::paths::containerDocuments());
    return SurfaceServices{
        .registry = WallpaperState::shared(),
        .discovery = VideoDiscovery::shared(),
        .stillCache = BMPCache::shared(),
        .prefs = WallpaperPrefs::shared(),
        .power = PowerMonitor::shared(),
        .lifecycleQueue = Lifecycle::queue(),
        .teardowns = Lifecycle::Teardowns::shared(),
        .tasks = platform::dispatch::TaskPool::shared(),
        .colorDiag = *colorDiag,
        .stillBisect = *stillBisect,
        .rendererClock = nullptr,
        .delivery = deliverPolicy,
    };
}

SurfaceServices SurfaceServices::onLifecycle(platform::dispatch::DispatchQueue queue,
                                             Lifecycle::Teardowns& tableOnQueue) const {
    // Reference members cannot be reseated, so a changed bundle is built whole. Each member is
    // carried over by name; leaving out delivery would quietly bring back deliverPolicy.
    return SurfaceServices{
        .registry = registry,
        .discovery = discovery,
        .stillCache = stillCache,
        .prefs = prefs,
        .power = power,
        .lifecycleQueue = std::move(queue),
        .teardowns = tableOnQueue,
        .tasks = tasks,
        .colorDiag = colorDiag,
        .stillBisect = stillBisect,
        .rendererClock = rendererClock,
        .delivery = delivery,
    };
}

}  // namespace orvane::ext
