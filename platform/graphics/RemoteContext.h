#pragma once
// A remote rendering context: a layer tree that a host process shows on one of its displays.
// Each context has a non-zero id, unique in its render server, which the extension hands to the
// host; the host then asks for the context's surface (RenderServer::surfaceEndpoint) and pulls
// frames from it. Invalidating the context ends it: its surface shows nothing more and its
// pull channels close.
//
// Threads: any. The context holds its root layer; the render server holds the context only
// weakly, so dropping the last handle ends it as invalidate() does.

#include "common/PlistValue.h"
#include "platform/graphics/Layer.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace orvane::platform::graphics {

class RenderServerCore;

class RemoteContext {
public:
    // On the process's render server. Options: "displayId", an integer, names the display the
    // context is meant for; other keys are ignored.
    static std::shared_ptr<RemoteContext> remoteContext();
    static std::shared_ptr<RemoteContext> remoteContextWithOptions(const plist::Dictionary& options);

    ~RemoteContext();
    RemoteContext(const RemoteContext&) = delete;
    RemoteContext& operator=(const RemoteContext&) = delete;

    // Never 0.
    std::uint32_t contextId() const;
    std::optional<std::uint32_t> displayId() const;

    // The root of the tree the host shows; its bounds and contents scale give the surface's pixel
    // size when the host first asks for it.
    void setLayer(std::shared_ptr<Layer> layer);
    std::shared_ptr<Layer> layer() const;

    void invalidate();
    bool isValid() const;

    struct State;

private:
    friend class RenderServerCore;
    explicit RemoteContext(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace orvane::platform::graphics
