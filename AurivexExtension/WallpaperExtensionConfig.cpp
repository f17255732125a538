#include "AurivexExtension/WallpaperExtensionConfig.h"

#include <atomic>
#include <memory>

#include "AurivexExtension/CallerValidation.h"
#include "AurivexExtension/Logging.h"
#include "AurivexExtension/RuntimeHelpers.h"
#include "AurivexExtension/WallpaperXPCHandler.h"
#include "platform/wallpaperkit/WallpaperProtocols.h"

namespace orvane::ext::WallpaperExtensionConfig {

namespace wk = platform::wallpaperkit;

AllowedClassSet buildAllowedClassSet() {
    AllowedClassSet set;
    std::vector<std::string> found;
    for (std::string_view name : wk::hostClassNames()) {
        if (lookUpHostClass(name)) {
            found.emplace_back(name);
        } else {
            set.missingHostClasses.emplace_back(name);
        }
    }
    for (std::string_view name : wk::platformValueClassNames()) found.emplace_back(name);
    set.classes = wk::AllowedClasses(found);
    return set;
}

bool accept(wk::Connection connection) {
    const pid_t pid = connection.processIdentifier();
    extensionLogVerbose([pid] { return "XPC from PID=" + std::to_string(pid); });

    if (!CallerValidation::isAcceptable(connection)) {
        extensionLog("XPC rejected: untrusted caller");
        return false;
    }

    wk::ProtocolInterface exported = wk::makeWallpaperExtensionInterface();
    const AllowedClassSet allowed = buildAllowedClassSet();
    if (!allowed.missingHostClasses.empty()) {
        std::string names;
        for (const auto& name : allowed.missingHostClasses) {
            if (!names.empty()) names += ", ";
            names += name;
        }
        extensionLog("  MISSING types: " + names);
    }
    for (const auto& position : wk::hostObjectPositions()) {
        exported.setClasses(position.selector, position.argumentIndex, position.ofReply, allowed.classes);
    }
    connection.setExportedInterface(std::move(exported));
    connection.setRemoteInterface(wk::makeWallpaperExtensionProxyInterface());

    auto handler = std::make_shared<WallpaperXPCHandler>();
    handler->setConnectionPID(pid);
    // Every request that arrives, whether or not its arguments can be decoded, first proves
    // (the first time) that the caller is still the process it was accepted as, then marks the
    // connection as served if it is tracked: a host whose requests are refused for classes
    // the framework lacks is no stuck host. A caller turned away here is refused like a caller
    // refused at once, and its connection does not count as an empty one.
    auto confirmed = std::make_shared<std::atomic<bool>>(false);
    connection.setRequestObserver([handler, connection, confirmed](std::string_view selector) mutable {
        if (!confirmed->exchange(true) && !CallerValidation::isStillAcceptable(connection)) {
            extensionLog("XPC rejected: untrusted caller");
            connection.setInvalidationHandler(nullptr);
            connection.invalidate();
            return;
        }
        handler->requestArrived(selector);
    });
    connection.setExportedHandler([handler](wk::IncomingRequest request) { handler->handle(std::move(request)); });

    connection.setInterruptionHandler([] { extensionLogVerbose([] { return std::string("XPC interrupted"); }); });
    connection.setInvalidationHandler([weak = std::weak_ptr<WallpaperXPCHandler>(handler)] {
        auto strong = weak.lock();
        if (!strong) {
            extensionLog("XPC invalidated (handler gone)");
            return;
        }
        strong->connectionInvalidated();
    });
    // A malformed frame, an oversized one or an unknown selector ends the connection.
    connection.setProtocolErrorHandler([pid](const Error& error) {
        extensionLog("XPC protocol error (pid: " + std::to_string(pid) + ") — closing: " + error.message);
    });

    wk::RemoteProxy proxy = connection.remoteProxy();
    if (proxy && proxy.conformsTo(wk::kWallpaperExtensionProxyProtocolName)) {
        handler->setAgentProxy(std::move(proxy));
    } else {
        handler->setAgentProxy(std::nullopt);
    }

    connection.resume();
    extensionLogVerbose([] { return std::string("XPC accepted with full protocol"); });
    return true;
}

}  // namespace orvane::ext::WallpaperExtensionConfig
