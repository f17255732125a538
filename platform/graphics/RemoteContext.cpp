/*
 * Forwards a handle's calls to a State shared with the render server, which allots the id at
 * creation. A context ends by invalidate() or with its handle, and the server is then told to drop
 * it.
 */
#include "platform/graphics/RemoteContext.h"

#include "platform/graphics/RemoteContextState.h"
#include "platform/graphics/RenderServer.h"
#include "platform/graphics/RenderServerCore.h"

namespace orvane::platform::graphics {

RemoteContext::State::~State() {
    if (auto owner = server.lock()) owner->contextEnded(id);
}

std::shared_ptr<RemoteContext> RemoteContext::remoteContext() { return RenderServer::shared().createContext(); }

std::shared_ptr<RemoteContext> RemoteContext::remoteContextWithOptions(const plist::Dictionary& options) {
    return RenderServer::shared().createContext(options);
}

RemoteContext::~RemoteContext() { invalidate(); }

std::uint32_t RemoteContext::contextId() const { return state_->id; }
std::optional<std::uint32_t> RemoteContext::displayId() const { return state_->displayId; }

void RemoteContext::setLayer(std::shared_ptr<Layer> layer) {
    std::lock_guard lock(state_->mutex);
    if (state_->valid) state_->root = std::move(layer);
}

std::shared_ptr<Layer> RemoteContext::layer() const {
    std::lock_guard lock(state_->mutex);
    return state_->root;
}

void RemoteContext::invalidate() {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->valid) return;
        state_->valid = false;
        state_->root.reset();
    }
    // Done after the state's mutex is released: RenderServerCore::context() locks the server's
    // mutex and then the state's, so entering contextEnded with the state's still held would take
    // the two in opposite order and could deadlock.
    if (auto owner = state_->server.lock()) owner->contextEnded(state_->id);
}

bool RemoteContext::isValid() const {
    std::lock_guard lock(state_->mutex);
    return state_->valid;
}

}  // namespace orvane::platform::graphics
