#pragma once
// What a remote context shares with its render server. Used by RemoteContext.cpp and
// RenderServer.cpp only.

#include "platform/graphics/Compositor.h"
#include "platform/graphics/RemoteContext.h"
#include "platform/graphics/SharedSurface.h"

#include <mutex>
#include <optional>

namespace orvane::platform::graphics {

class RenderServerCore;

struct RemoteContext::State {
    State(std::uint32_t contextId, std::optional<std::uint32_t> display, std::weak_ptr<RenderServerCore> owner)
        : id(contextId), displayId(display), server(std::move(owner)) {}
    // Tells the server, which closes the context's pull channels.
    ~State();

    const std::uint32_t id;
    const std::optional<std::uint32_t> displayId;
    const std::weak_ptr<RenderServerCore> server;

    std::mutex mutex;
    std::shared_ptr<Layer> root;  // guarded by mutex
    bool valid = true;            // guarded by mutex

    // One composition at a time; everything below is guarded by compositionMutex.
    std::mutex compositionMutex;
    std::shared_ptr<SharedSurface> surface;
    Compositor compositor;
    std::optional<Compositor::Scene> lastScene;
    std::uint64_t compositions = 0;
};

}  // namespace orvane::platform::graphics
