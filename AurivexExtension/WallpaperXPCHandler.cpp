/*
 * Looks up a host request by its selector in one static table and runs the matching member
 * function, which answers through the request's reply object. Acquire, update, invalidate and the
 * two choice changes are queued on the lifecycle queue, picker models are built on a queue of
 * their own, and the remaining requests start on the arriving thread. Queued work takes the
 * arguments and reply with it, because the request itself ends when the dispatch returns. A
 * tracked request also sets a served flag, which the invalidation step reads later to decide
 * whether the connection counts as empty. The handler must be owned by a shared_ptr, since
 * lifecycle work holds a reference to it until it has run.
 */
#include "AurivexExtension/WallpaperXPCHandler.h"

#include <array>
#include <vector>

#include "AurivexExtension/ChoiceRequests.h"
#include "AurivexExtension/HeapRelease.h"
#include "AurivexExtension/Lifecycle.h"
#include "AurivexExtension/Logging.h"
#include "AurivexExtension/SettingsProvider.h"
#include "AurivexExtension/SpiralRecovery.h"
#include "AurivexExtension/WallpaperState.h"
#include "platform/dispatch/DispatchQueue.h"

namespace orvane::ext {
namespace {

using platform::wallpaperkit::ReflectedValue;
using platform::wallpaperkit::ReplySender;

// Replies with one null per reply argument: no object, no error.
void replyNothing(const ReplySender& reply, std::size_t argumentCount) {
    // The sized constructor default-constructs its elements, so this relies on a default
    // ReflectedValue being null: a count of 2 sends {null, null}.
    reply.reply(std::vector<ReflectedValue>(argumentCount));
}

// Picker models are built one after the other on a thread of their own: a build reuses the
// heap and the scratch buffers that the last one left warm on that thread, where a task on
// whichever pool thread is free would first fault fresh pages in for all of them.
const platform::dispatch::DispatchQueue& pickerQueue() {
    // Allocated once on first use and deliberately not deleted, so no static destructor tears the
    // queue down at process exit while its thread may still be building a model.
    static const auto* const queue = new platform::dispatch::DispatchQueue(
        platform::dispatch::DispatchQueue::withOwnThread("com.quorlane.orvane.wallpaper.picker"));
    return *queue;
}

// Reply shapes used below. With two arguments the object comes first and the error second; with
// one there is only the error, so a single null means success.
constexpr std::size_t kObjectAndError = 2;
constexpr std::size_t kErrorOnly = 1;

}  // namespace

WallpaperXPCHandler::WallpaperXPCHandler() : WallpaperXPCHandler(SurfaceServices::shared()) {}

WallpaperXPCHandler::WallpaperXPCHandler(SurfaceServices services)
    : WallpaperXPCHandler(std::move(services), SnapshotCreation::shared()) {}

// The acquisition and update helpers are built from the same services as the queue, so they work
// on the same registry as this handler. The registry and the snapshot maker are held by reference
// and must outlive the handler.
WallpaperXPCHandler::WallpaperXPCHandler(SurfaceServices services, const SnapshotCreation& snapshots)
    : lifecycleQueue_(services.lifecycleQueue),
      acquisition_(services),
      update_(services),
      registry_(services.registry),
      snapshots_(snapshots) {}

// Capturing shared_from_this keeps both the handler and its surface state alive until the body has
// run, even if the connection drops its own reference first. It throws bad_weak_ptr if no
// shared_ptr owns the handler, so this can't be called from a constructor.
void WallpaperXPCHandler::onLifecycle(std::function<void(WallpaperXPCHandler&, SurfaceConnectionState&)> body) {
    lifecycleQueue_.async([self = shared_from_this(), body = std::move(body)] { body(*self, self->surfaceState_); });
}

const WallpaperXPCHandler::Route* WallpaperXPCHandler::route(std::string_view selector) {
    // The array size must equal the number of rows. A larger size would leave rows with an empty
    // selector and a null body, which an empty selector would match; a smaller one doesn't
    // compile. The table is static, so the pointers handed out stay valid after the call.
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
    // Selectors are compared whole, colons included, so a near match such as one without the
    // trailing "reply:" finds nothing.
    for (const auto& candidate : routes) {
        if (candidate.selector == selector) return &candidate;
    }
    return nullptr;
}

bool WallpaperXPCHandler::isTracked(std::string_view selector) {
    const Route* found = route(selector);
    return found && found->tracked;
}

// The request is a local passed to the body by reference. A body that defers its work must
// therefore move or copy the arguments and the reply out before it returns.
void WallpaperXPCHandler::handle(IncomingRequest request) {
    const Route* found = route(request.selector);
    if (!found) {
        // The connection refuses selectors outside the protocol before they get here; one
        // that slipped through still hears back once.
        extensionLog("  [XPC] unknown request " + request.selector + " — replied without doing anything");
        // Sent with an empty argument list, since for an unknown selector there is no telling how
        // many arguments its reply takes.
        request.reply.reply({});
        return;
    }
    // Marked before the body runs, so that a connection invalidated while the work is still queued
    // already counts as served.
    if (found->tracked) markServed();
    (this->*(found->body))(request);
}

// A tracked request that goes on to handle() is marked a second time there. That is harmless: the
// flag is already true and the counter is just reset again.
void WallpaperXPCHandler::requestArrived(std::string_view selector) {
    if (isTracked(selector)) markServed();
}

void WallpaperXPCHandler::markServed() {
    {
        // The inner scope releases the lock before the stall counter is touched, so the two are
        // not held up by each other.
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

// Returns a copy, so a caller can go on using the proxy without the lock even if an invalidation
// clears the member meanwhile.
std::optional<RemoteProxy> WallpaperXPCHandler::agentProxy() const {
    std::lock_guard guard(agentProxyLock_);
    return agentProxy_;
}

void WallpaperXPCHandler::connectionInvalidated() {
    // Cleared first, so choice work still waiting on the lifecycle queue finds no proxy when it
    // runs.
    setAgentProxy(std::nullopt);
    const pid_t pid = connectionPID();
    if (servedMethod()) {
        SpiralRecovery::resetCounter();
    } else {
        // Empty connections add up across handlers, and one served connection resets the count:
        // after empty, empty, served, the next empty one starts over. The comparison is >= rather
        // than ==, so an empty connection beyond the threshold triggers recovery again as long as
        // the counter has not been reset.
        const int count = SpiralRecovery::incrementCounter();
        if (count >= SpiralRecovery::kTriggerThreshold) SpiralRecovery::recover(pid, count);
        extensionLog("XPC invalidated (pid: " + std::to_string(pid) + ") — EMPTY (no method served)");
    }
    extensionLogVerbose([pid] {
        return "XPC invalidated (pid: " + std::to_string(pid) + ") — kept " +
               std::to_string(WallpaperState::shared().contextCount()) + " context(s) for reuse";
    });
}

void WallpaperXPCHandler::acquire(IncomingRequest& request) {
    onLifecycle([arguments = std::move(request.arguments), reply = request.reply](WallpaperXPCHandler& self,
                                                                                 SurfaceConnectionState& state) {
        // A named null lets both branches of the conditionals be const lvalues of one type, so an
        // argument that is present is passed on by reference and not copied. An acquire with one
        // argument gets its id and a null request.
        const ReflectedValue none = ReflectedValue::null();
        self.acquisition_.acquireBody(arguments.size() > 0 ? arguments[0] : none, arguments.size() > 1 ? arguments[1] : none,
                                      reply, state, self.connectionPID());
    });
}

void WallpaperXPCHandler::update(IncomingRequest& request) {
    onLifecycle([arguments = std::move(request.arguments), reply = request.reply](WallpaperXPCHandler& self,
                                                                                 SurfaceConnectionState& state) {
        // Only the second argument, the request, is passed on; the id in the first is not used.
        // With fewer than two arguments the body gets a null pointer. The pointer refers into the
        // task's own arguments, so it is good only for the duration of the call.
        self.update_.updateBody(arguments.size() > 1 ? &arguments[1] : nullptr, reply, state, self.connectionPID());
    });
}

void WallpaperXPCHandler::invalidate(IncomingRequest& request) {
    onLifecycle([arguments = std::move(request.arguments), reply = request.reply](WallpaperXPCHandler& self,
                                                                                 SurfaceConnectionState&) {
        // The id is the first argument, or a null pointer when none came. This connection's
        // surface state plays no part here, so the parameter stays unnamed.
        self.update_.invalidateBody(arguments.empty() ? nullptr : &arguments[0], reply);
    });
}
// The picture shows the moment a playing surface is at; with several surfaces, the last one
// the registry's walk meets. The request's id names no surface.
void WallpaperXPCHandler::snapshot(IncomingRequest& request) {
    extensionLogVerbose([] { return std::string("=== SNAPSHOT ==="); });
    std::optional<platform::media::MediaTime> currentTime;
    // The walk finishes before the call returns, so capturing the local by reference is sound.
    // Each renderer overwrites the time before it; with no renderer installed the time stays
    // empty, and the snapshot is requested without one.
    registry_.forEachRenderer([&](const std::shared_ptr<VideoRenderer>& renderer) { currentTime = renderer->timebase()->time(); });
    // The reply is captured by copy because the callback may run after the request has gone out of
    // scope.
    snapshots_.createSnapshotViaRuntime(currentTime, [reply = request.reply](SnapshotCreation::SnapshotObject snapshot) {
        if (!snapshot) {
            replyNothing(reply, kObjectAndError);
            extensionLogVerbose([] { return std::string("  Snapshot replied (nil)"); });
            return;
        }
        reply.reply({snapshot->reflect(), ReflectedValue::null()});
        extensionLogVerbose([] { return std::string("  Snapshot replied (IOSurface)"); });
    });
}

// The model is rebuilt on every request (a rescan and, for new videos, a decoded frame each),
// so it is made away from the request's thread, beside anything else; the reply never carries
// an error.
void WallpaperXPCHandler::provideSettingsViewModels(IncomingRequest& request) {
    extensionLogVerbose([] { return std::string("=== PROVIDE SETTINGS VIEW MODELS ==="); });
    // Only the reply is captured, not the handler, so a build neither needs the connection nor
    // keeps its handler alive.
    pickerQueue().async([reply = request.reply] {
        auto models = SettingsProvider::buildSettingsViewModelsXPC();
        if (models) {
            extensionLogVerbose([&] { return "  [Settings] Remapped to " + std::string(models->className()); });
        } else {
            extensionLogVerbose([] { return std::string("  [Settings] Build failed, using empty fallback"); });
            models = SettingsProvider::remapToRealXPC(SettingsProvider::emptySettingsViewModels());
        }
        // The model is large: it moves into the reply (an initializer list would copy it).
        std::vector<ReflectedValue> arguments;
        arguments.reserve(kObjectAndError);
        // If even the empty fallback could not be remapped, the host gets a null object with a
        // null error. takeReflected moves the content out, so the models must not be read after
        // this line.
        arguments.push_back(models ? models->takeReflected() : ReflectedValue::null());
        arguments.push_back(ReflectedValue::null());
        reply.reply(std::move(arguments));
        // The model's trees are gone once the reply is out; their memory goes back to the
        // system rather than staying with whichever task thread built them, once the picker
        // has stopped asking (a release on this path would hold up the next reply).
        HeapRelease::shared().releaseWhenQuiet();
    });
}

void WallpaperXPCHandler::removeChoiceRequest(IncomingRequest& request) {
    // The first argument is copied here, before queueing, and an empty list becomes a null value
    // that is still passed on.
    ReflectedValue choice = request.arguments.empty() ? ReflectedValue::null() : request.arguments.front();
    lifecycleQueue_.async([self = shared_from_this(), choice = std::move(choice), reply = request.reply] {
        // The proxy is read when the task runs, not when the request arrived, so it reflects an
        // invalidation that happened in between. The reply follows the call, so the host is
        // answered after the removal has been handled.
        ChoiceRequests::removeChoice(choice, self->agentProxy());
        replyNothing(reply, kErrorOnly);
    });
}

void WallpaperXPCHandler::selectedChoicesDidChange(IncomingRequest& request) {
    ReflectedValue choices = request.arguments.empty() ? ReflectedValue::null() : request.arguments.front();
    // Runs on the same queue as acquire, update and invalidate, so a selection change takes its
    // turn among the surface requests. It goes straight to the queue because it needs no surface
    // state.
    lifecycleQueue_.async([self = shared_from_this(), choices = std::move(choices), reply = request.reply] {
        ChoiceRequests::selectedChoicesDidChange(choices, self->agentProxy());
        replyNothing(reply, kErrorOnly);
    });
}

// The host offers a choice to add; the extension adds choices only through its own library
// (the context menu's "add-video" opens the companion application for that).
void WallpaperXPCHandler::addChoiceRequest(IncomingRequest& request) {
    extensionLogVerbose([] { return std::string("=== ADD CHOICE REQUEST ==="); });
    // Both the object and the error are null, so the host sees neither an added choice nor a
    // failure. The request is still tracked, so its arrival alone marks the connection as served.
    replyNothing(request.reply, kObjectAndError);
}

// Untracked requests, answered on the arriving thread.

void WallpaperXPCHandler::invokeContextMenuAction(IncomingRequest& request) {
    // Only the menu item id, the first argument, is used; the group item id is ignored. The action
    // is called on the arriving thread, so the reply waits until that call returns.
    ChoiceRequests::invokeContextMenuAction(request.arguments.empty() ? ReflectedValue::null()
                                                                      : request.arguments.front());
    replyNothing(request.reply, kErrorOnly);
}

void WallpaperXPCHandler::isChoiceDownloaded(IncomingRequest& request) {
    extensionLogVerbose([] { return std::string("isChoiceDownloaded"); });
    // The answer is yes for whatever choice is asked about, which fits the download requests below
    // doing nothing.
    request.reply.reply({ReflectedValue::boolean(true), ReflectedValue::null()});
}

void WallpaperXPCHandler::download(IncomingRequest& request) {
    extensionLogVerbose([] { return std::string("download"); });
    replyNothing(request.reply, kErrorOnly);
}

// Four selectors share this body: pause, cancel, resume and remove download. It doesn't look at
// which one came.
void WallpaperXPCHandler::downloadControl(IncomingRequest& request) { replyNothing(request.reply, kErrorOnly); }

void WallpaperXPCHandler::migrateSelectedChoice(IncomingRequest& request) {
    extensionLogVerbose([] { return std::string("migrateSelectedChoice"); });
    // This reply has an object slot and takes two nulls, unlike migrate below, whose reply holds
    // just the error.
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
    // A plain false with no error, in keeping with the skip request above, which reports success
    // without skipping anything.
    request.reply.reply({ReflectedValue::boolean(false), ReflectedValue::null()});
}

void WallpaperXPCHandler::handleDebugRequest(IncomingRequest& request) {
    extensionLogVerbose([] { return std::string("handleDebugRequest"); });
    replyNothing(request.reply, kObjectAndError);
}

void WallpaperXPCHandler::handleNotification(IncomingRequest& request) {
    extensionLogVerbose([&] {
        // asString gives a pointer that may be null, so a missing argument and one that is not a
        // string are both logged as "nil".
        const std::string* name = request.arguments.empty() ? nullptr : request.arguments.front().asString();
        return "handleNotification(" + (name ? *name : std::string("nil")) + ")";
    });
    replyNothing(request.reply, kErrorOnly);
}

}  // namespace orvane::ext
