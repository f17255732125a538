/*
 * Keeps one process-wide class lookup and uses it to log which critical host classes are missing
 * and to make two kinds of host object. Both makers take the same path: look up the class, create
 * a raw instance, check that the class is large enough for the field, then write at a byte offset.
 * A lookup has to be installed first, or they return nothing.
 */
#include "AurivexExtension/RuntimeHelpers.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AurivexExtension/Logging.h"
#include "platform/wallpaperkit/SurfaceReference.h"

namespace orvane::ext {
namespace {

struct LookupSlot {
    std::mutex mutex;
    std::shared_ptr<const HostClassLookup> lookup;  // guarded by mutex
};

LookupSlot& lookupSlot() {
    // Allocated once and never deleted, so the slot stays usable for threads still running while
    // the process exits.
    static LookupSlot* const slot = new LookupSlot();
    return *slot;
}

}  // namespace

void installHostClassLookup(HostClassLookup lookup) {
    // An empty function becomes a null pointer, so lookUpHostClass needs to test only the pointer.
    auto shared = lookup ? std::make_shared<const HostClassLookup>(std::move(lookup)) : nullptr;
    auto& slot = lookupSlot();
    std::lock_guard guard(slot.mutex);
    slot.lookup = std::move(shared);
}

std::optional<HostClass> lookUpHostClass(std::string_view name) {
    std::shared_ptr<const HostClassLookup> lookup;
    {
        auto& slot = lookupSlot();
        std::lock_guard guard(slot.mutex);
        // Copying the pointer keeps the function alive through the call even if another thread
        // installs a new one meanwhile, and the call itself then runs without holding the lock.
        lookup = slot.lookup;
    }
    if (!lookup) return std::nullopt;
    return (*lookup)(name);
}

void verifyRuntimeLayout() {
    std::vector<std::string_view> missing;
    for (std::string_view name : kCriticalHostClasses) {
        if (!lookUpHostClass(name)) missing.push_back(name);
    }
    if (missing.empty()) {
        extensionLog("  [SelfCheck] Runtime layout OK — all " + std::to_string(std::size(kCriticalHostClasses)) +
                     " critical classes present");
        return;
    }
    std::string names;
    for (std::string_view name : missing) {
        if (!names.empty()) names += ", ";
        names += name;
    }
    extensionLog("  [SelfCheck] UNSUPPORTED RUNTIME — missing: " + names + ". Rendering/snapshots may be degraded.");
}

std::optional<RawInstance> createRemoteContextXPC(std::uint32_t contextId) {
    const auto hostClass = lookUpHostClass("WallpaperRemoteContextXPC");
    std::optional<RawInstance> instance;
    if (hostClass) instance = RawInstance::create(*hostClass);
    // An instance exists only when the class was found, so hostClass can be dereferenced after
    // this check.
    if (!instance) {
        extensionLog("  ERROR: Could not create WallpaperRemoteContextXPC");
        return std::nullopt;
    }
    const std::ptrdiff_t offset = hostClass->ivarOffset("box").value_or(kRemoteContextFallbackOffset);
    const std::size_t size = hostClass->instanceSize();
    // The sign test comes first because a negative offset would become huge when cast to size_t.
    // With offset 8 the instance needs at least 12 bytes.
    if (offset < 0 || size < static_cast<std::size_t>(offset) + sizeof(std::uint32_t) ||
        !instance->writeUInt32(offset, contextId)) {
        extensionLog("  ERROR: WallpaperRemoteContextXPC layout unexpected (offset " + std::to_string(offset) +
                     ", size " + std::to_string(size) + ")");
        return std::nullopt;
    }
    extensionLogVerbose([&] {
        return "  Created WallpaperRemoteContextXPC (contextId: " + std::to_string(contextId) +
               ", offset: " + std::to_string(offset) + ")";
    });
    return instance;
}

std::optional<RawInstance> createSnapshotXPC(std::shared_ptr<const platform::graphics::SharedSurface> surface) {
    const auto hostClass = lookUpHostClass("WallpaperSnapshotXPC");
    std::optional<RawInstance> instance;
    if (hostClass) instance = RawInstance::create(*hostClass);
    if (!instance) {
        extensionLog("  [Snapshot] Failed to create WallpaperSnapshotXPC");
        return std::nullopt;
    }
    // With 8-byte pointers this is 16: offset 8 plus one pointer.
    constexpr std::size_t kSmallestInstance = kSnapshotSurfaceOffset + sizeof(void*);
    if (hostClass->instanceSize() < kSmallestInstance ||
        !instance->storeReference(kSnapshotSurfaceOffset,
                                  std::make_shared<platform::wallpaperkit::SurfaceReference>(std::move(surface)))) {
        extensionLog("  [Snapshot] WallpaperSnapshotXPC layout unexpected (size " +
                     std::to_string(hostClass->instanceSize()) + ")");
        return std::nullopt;
    }
    return instance;
}

}  // namespace orvane::ext
