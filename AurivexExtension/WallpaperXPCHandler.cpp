#include "AurivexExtension/WallpaperXPCHandler.h"

#include <array>
#include <vector>

#include "AurivexExtension/Lifecycle.h"
#include "AurivexExtension/Logging.h"
#include "AurivexExtension/SpiralRecovery.h"
#include "AurivexExtension/WallpaperState.h"
#include "platform/dispatch/TaskPool.h"

namespace orvane::ext {
namespace {

using platform::dispatch::TaskPool;
using platform::wallpaperkit::ReflectedValue;
using platform::wallpaperkit::ReplySender;

// Replies with one null per reply argument: no object, no error.
void replyNothing(const ReplySender& reply, std::size_t argumentCount) {
    reply.reply(std::vector<ReflectedValue>(argumentCount));
}

// NOT BUILT YET: the work behind these requests (surface acquisition, update, invalidation
// and teardown, snapshots, the picker model, choice removal and selection, the context
// menu) arrives with the later parts of the service. Until then each request is answered
// once, without an error, and says so in the log.
void replyNotBuilt(std::string_view selector, const ReplySender& reply, std::size_t argumentCount) {
    extensionLog("  [XPC] " + std::string(selector) + " is not built yet — replied without doing anything");
    replyNothing(reply, argumentCount);
}

constexpr std::size_t kObjectAndError = 2;
constexpr std::size_t kErrorOnly = 1;

}  // namespace

WallpaperXPCHandler::WallpaperXPCHandler() : WallpaperXPCHandler(Lifecycle::queue()) {}

WallpaperXPCHandler::WallpaperXPCHandler(platform::dispatch::DispatchQueue lifecycleQueue)
    : lifecycleQueue_(std::move(lifecycleQueue)) {}

const WallpaperXPCHandler::Route* WallpaperXPCHandler::route(std::string_view selector) {
    static const std::array<Route, 21> routes = {{
        {"acquireWithId:request:reply:", true, &WallpaperXPCHandler::acquire},
        {"updateWithId:request:reply:", true, &WallpaperXPCHandler::update},
        {"invalidateWithId:reply:", true, &WallpaperXPCHandler::invalidate},
        {"snapshotWithId:reply:", true, &WallpaperXPCHandler::snapshot},
        {"provideSettingsViewModelsWithContentTypes:reply:", true, &WallpaperXPCHandler::provideSettingsViewModels},
        {"addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:", true, &WallpaperXPCHandler::addChoiceRequest},
        {"removeChoiceRequestWithChoiceRequest:reply:", true, &WallpaperXPCHandler::removeChoiceRequest},
        {"selectedChoicesDidChangeFor:reply:", true, &WallpaperXPCHandler::selectedChoicesDidChange},
        {"invokeContextMenuActionWithMenuItemID:groupItemID:reply:", false,
         &WallpaperXPCHandler::invokeContextMenuAction},
        {"isChoiceDownloadedWith:reply:", false, &WallpaperXPCHandler::isChoiceDownloaded},
        {"downloadWithChoiceID:reply:", false, &WallpaperXPCHandler::download},
        {"pauseDownloadFor:reply:", false, &WallpaperXPCHandler::downloadControl},
        {"cancelDownloadFor:reply:", false, &WallpaperXPCHandler::downloadControl},
        {"resumeDownloadFor:reply:", false, &WallpaperXPCHandler::downloadControl},
        {"removeDownloadFor:reply:", false, &WallpaperXPCHandler::downloadControl},
        {"migrateSelectedChoiceFor:reply:", false, &WallpaperXPCHandler::migrateSelectedChoice},
        {"migrateFrom:to:reply:", false, &WallpaperXPCHandler::migrate},
        {"skipShuffledContentWithId:reply:", false, &WallpaperXPCHandler::skipShuffledContent},
        {"canSkipShuffledContentWithId:reply:", false, &WallpaperXPCHandler::canSkipShuffledContent},
        {"handleDebugRequestFor:reply:", false, &WallpaperXPCHandler::handleDebugRequest},
        {"handleNotificationWithNamed:reply:", false, &WallpaperXPCHandler::handleNotification},
    }};
    for (const auto& candidate : routes) {
        if (candidate.selector == selector) return &candidate;
    }
    return nullptr;
}

bool WallpaperXPCHandler::isTracked(std::string_view selector) {
    const Route* found = route(selector);
    return found && found->tracked;
}

void WallpaperXPCHandler::handle(IncomingRequest request) {
    const Route* found = route(request.selector);
    if (!found) {
        // The connection refuses selectors outside the protocol before they get here; one
        // that slipped through still hears back once.
        extensionLog("  [XPC] unknown request " + request.selector + " — replied without doing anything");
        request.reply.reply({});
        return;
    }
    if (found->tracked) markServed();
    (this->*(found->body))(request);
}

void WallpaperXPCHandler::requestArrived(std::string_view selector) {
    if (isTracked(selector)) markServed();
}

void WallpaperXPCHandler::markServed() {
    {
        std::lock_guard guard(servedLock_);
        servedMethod_ = true;
    }
    SpiralRecovery::resetCounter();
}

bool WallpaperXPCHandler::servedMethod() const {
    std::lock_guard guard(servedLock_);
    return servedMethod_;
}

void WallpaperXPCHandler::setAgentProxy(std::optional<RemoteProxy> proxy) {
    std::lock_guard guard(agentProxyLock_);
    agentProxy_ = std::move(proxy);
}

std::optional<RemoteProxy> WallpaperXPCHandler::agentProxy() const {
    std::lock_guard guard(agentProxyLock_);
    return agentProxy_;
}

void WallpaperXPCHandler::connectionInvalidated() {
    setAgentProxy(std::nullopt);
    const pid_t pid = connectionPID();
    if (servedMethod()) {
        SpiralRecovery::resetCounter();
    } else {
        const int count = SpiralRecovery::incrementCounter();
        if (count >= SpiralRecovery::kTriggerThreshold) SpiralRecovery::recover(pid, count);
        extensionLog("XPC invalidated (pid: " + std::to_string(pid) + ") — EMPTY (no method served)");
    }
    extensionLogVerbose([pid] {
        return "XPC invalidated (pid: " + std::to_string(pid) + ") — kept " +
               std::to_string(WallpaperState::shared().contextCount()) + " context(s) for reuse";
    });
}

void WallpaperXPCHandler::replyNotBuiltOnLifecycle(const IncomingRequest& request, std::size_t argumentCount) const {
    lifecycleQueue_.async([reply = request.reply, selector = request.selector, argumentCount] {
        replyNotBuilt(selector, reply, argumentCount);
    });
}

namespace {

void replyNotBuiltInTask(const IncomingRequest& request, std::size_t argumentCount) {
    TaskPool::shared().run([reply = request.reply, selector = request.selector, argumentCount] {
        replyNotBuilt(selector, reply, argumentCount);
    });
}

}  // namespace

void WallpaperXPCHandler::acquire(IncomingRequest& request) { replyNotBuiltOnLifecycle(request, kObjectAndError); }
void WallpaperXPCHandler::update(IncomingRequest& request) { replyNotBuiltOnLifecycle(request, kErrorOnly); }
void WallpaperXPCHandler::invalidate(IncomingRequest& request) { replyNotBuiltOnLifecycle(request, kErrorOnly); }
void WallpaperXPCHandler::removeChoiceRequest(IncomingRequest& request) {
    replyNotBuiltOnLifecycle(request, kErrorOnly);
}
void WallpaperXPCHandler::selectedChoicesDidChange(IncomingRequest& request) {
    replyNotBuiltOnLifecycle(request, kErrorOnly);
}
void WallpaperXPCHandler::snapshot(IncomingRequest& request) { replyNotBuiltInTask(request, kObjectAndError); }
void WallpaperXPCHandler::provideSettingsViewModels(IncomingRequest& request) {
    replyNotBuiltInTask(request, kObjectAndError);
}

// The host offers a choice to add; the extension adds choices only through its own library.
void WallpaperXPCHandler::addChoiceRequest(IncomingRequest& request) { replyNothing(request.reply, kObjectAndError); }

// Untracked requests, answered on the arriving thread.

void WallpaperXPCHandler::invokeContextMenuAction(IncomingRequest& request) {
    replyNotBuilt(request.selector, request.reply, kErrorOnly);
}

void WallpaperXPCHandler::isChoiceDownloaded(IncomingRequest& request) {
    extensionLogVerbose([] { return std::string("isChoiceDownloaded"); });
    request.reply.reply({ReflectedValue::boolean(true), ReflectedValue::null()});
}

void WallpaperXPCHandler::download(IncomingRequest& request) {
    extensionLogVerbose([] { return std::string("download"); });
    replyNothing(request.reply, kErrorOnly);
}

void WallpaperXPCHandler::downloadControl(IncomingRequest& request) { replyNothing(request.reply, kErrorOnly); }

void WallpaperXPCHandler::migrateSelectedChoice(IncomingRequest& request) {
    extensionLogVerbose([] { return std::string("migrateSelectedChoice"); });
    replyNothing(request.reply, kObjectAndError);
}

void WallpaperXPCHandler::migrate(IncomingRequest& request) {
    extensionLogVerbose([] { return std::string("migrate"); });
    replyNothing(request.reply, kErrorOnly);
}

void WallpaperXPCHandler::skipShuffledContent(IncomingRequest& request) {
    extensionLogVerbose([] { return std::string("skipShuffledContent"); });
    replyNothing(request.reply, kErrorOnly);
}

void WallpaperXPCHandler::canSkipShuffledContent(IncomingRequest& request) {
    extensionLogVerbose([] { return std::string("canSkipShuffledContent"); });
    request.reply.reply({ReflectedValue::boolean(false), ReflectedValue::null()});
}

void WallpaperXPCHandler::handleDebugRequest(IncomingRequest& request) {
    extensionLogVerbose([] { return std::string("handleDebugRequest"); });
    replyNothing(request.reply, kObjectAndError);
}

void WallpaperXPCHandler::handleNotification(IncomingRequest& request) {
    extensionLogVerbose([&] {
        const std::string* name = request.arguments.empty() ? nullptr : request.arguments.front().asString();
        return "handleNotification(" + (name ? *name : std::string("nil")) + ")";
    });
    replyNothing(request.reply, kErrorOnly);
}

}  // namespace orvane::ext
