#pragma once
// The object that serves one connection of the wallpaper host: every request of the
// extension's protocol arrives here by selector. Tracked requests (those that show the host
// is really using the extension) first mark the connection as served and reset the stall
// counter; requests that touch surfaces then run on the lifecycle queue, snapshot and picker
// work as tasks, and the fixed stubs answer on the arriving thread.
//
// The handler keeps no surfaces of its own: they live in the shared registry, so that they
// outlive the connection.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "AurivexExtension/SnapshotCreation.h"
#include "AurivexExtension/SurfaceAcquisition.h"
#include "AurivexExtension/SurfaceServices.h"
#include "AurivexExtension/SurfaceUpdate.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/wallpaperkit/Connection.h"

namespace orvane::ext {

using platform::wallpaperkit::IncomingRequest;
using platform::wallpaperkit::RemoteProxy;

class WallpaperXPCHandler : public std::enable_shared_from_this<WallpaperXPCHandler> {
public:
    // Over the process's shared services.
    WallpaperXPCHandler();
    // Over the given services (a registry and queues of their own, in tests).
    explicit WallpaperXPCHandler(SurfaceServices services);
    // And snapshots made by `snapshots`, which must outlive the handler.
    WallpaperXPCHandler(SurfaceServices services, const SnapshotCreation& snapshots);
    WallpaperXPCHandler(const WallpaperXPCHandler&) = delete;
    WallpaperXPCHandler& operator=(const WallpaperXPCHandler&) = delete;

    // The exported object's entry point, on the connection's thread. Every request is
    // answered exactly once (the transport refuses selectors outside the protocol).
    void handle(IncomingRequest request);

    // True for the requests whose arrival marks the connection as served.
    static bool isTracked(std::string_view selector);

    // A request came on the connection, before its arguments are decoded: a tracked one
    // marks the connection as served even when the transport then refuses it.
    void requestArrived(std::string_view selector);

    pid_t connectionPID() const { return connectionPID_.load(); }
    void setConnectionPID(pid_t pid) { connectionPID_.store(pid); }

    void setAgentProxy(std::optional<RemoteProxy> proxy);
    std::optional<RemoteProxy> agentProxy() const;

    bool servedMethod() const;

    // The invalidation handler's work while the handler still exists: drop the host's proxy
    // and count the connection as served or empty for the stall recovery.
    void connectionInvalidated();

private:
    using Body = void (WallpaperXPCHandler::*)(IncomingRequest&);
    struct Route {
        std::string_view selector;
        bool tracked;
        Body body;
    };
    static const Route* route(std::string_view selector);

    // The tracked-request prologue.
    void markServed();
    // Tracked requests that touch surfaces are serialised on the lifecycle queue; snapshot and
    // picker work runs as tasks.

    void acquire(IncomingRequest& request);
    void update(IncomingRequest& request);
    void invalidate(IncomingRequest& request);
    void snapshot(IncomingRequest& request);
    void provideSettingsViewModels(IncomingRequest& request);
    void addChoiceRequest(IncomingRequest& request);
    void removeChoiceRequest(IncomingRequest& request);
    void selectedChoicesDidChange(IncomingRequest& request);
    void invokeContextMenuAction(IncomingRequest& request);
    void isChoiceDownloaded(IncomingRequest& request);
    void download(IncomingRequest& request);
    void downloadControl(IncomingRequest& request);
    void migrateSelectedChoice(IncomingRequest& request);
    void migrate(IncomingRequest& request);
    void skipShuffledContent(IncomingRequest& request);
    void canSkipShuffledContent(IncomingRequest& request);
    void handleDebugRequest(IncomingRequest& request);
    void handleNotification(IncomingRequest& request);

    mutable std::mutex agentProxyLock_;
    std::optional<RemoteProxy> agentProxy_;  // guarded by agentProxyLock_
    std::atomic<pid_t> connectionPID_{-1};
    // Runs `body` on the lifecycle queue with this connection's surface state, which only
    // that queue touches; the handler stays alive until it has run.
    void onLifecycle(std::function<void(WallpaperXPCHandler& self, SurfaceConnectionState& state)> body);

    const platform::dispatch::DispatchQueue lifecycleQueue_;
    const SurfaceAcquisition acquisition_;
    const SurfaceUpdate update_;
    const WallpaperState& registry_;
    const SnapshotCreation& snapshots_;
    // The isPreview flag of the last acquire and the presentation mode of the previous update.
    SurfaceConnectionState surfaceState_;

    mutable std::mutex servedLock_;
    bool servedMethod_ = false;  // guarded by servedLock_; never goes back to false
};

}  // namespace orvane::ext
