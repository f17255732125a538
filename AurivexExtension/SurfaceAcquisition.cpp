/*
 * Answers the wallpaper host's request for a surface. The request is read by label into plain
 * values, a key is formed from display and surface UUID, and the video file and cached still are
 * looked up. One of three paths then runs: still only, reuse of a registered surface, or creation
 * of a new context with its root layer. Making a renderer is handed to a task that works on
 * copies. A path must claim the creation in the registry before starting that task, and the task
 * looks the surface up again, since it may have been torn down meanwhile.
 */
#include "AurivexExtension/SurfaceAcquisition.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "AurivexExtension/BMPCache.h"
#include "AurivexExtension/Logging.h"
#include "AurivexExtension/RemoteRenderingContext.h"
#include "AurivexExtension/RuntimeHelpers.h"
#include "AurivexExtension/VideoDiscovery.h"
#include "AurivexExtension/WallpaperIDProbe.h"
#include "AurivexExtension/WallpaperPrefs.h"
#include "AurivexExtension/WallpaperState.h"
#include "common/Utf8.h"
#include "platform/dispatch/TaskPool.h"
#include "platform/graphics/GradientLayer.h"
#include "platform/graphics/RemoteContext.h"
#include "platform/graphics/Transaction.h"

namespace orvane::ext {
namespace {

using platform::graphics::Colour;
using platform::graphics::Layer;
using platform::graphics::Transaction;
using platform::wallpaperkit::ErrorValue;
using platform::wallpaperkit::ReflectedValue;
using platform::wallpaperkit::ReplySender;

// The value of the first stored property labelled `label`, without descending.
const ReflectedValue* property(const ReflectedValue& value, std::string_view label) {
    // The result points into `value` and is null when no label matches, so it must not be used
    // after the value has gone.
    const ReflectedValue* found = nullptr;
    value.forEachStoredProperty([&](const std::optional<std::string>& name, const ReflectedValue& child) {
        if (name && *name == label) {
            found = &child;
            // Returning false ends the walk, which makes the first of several equal labels win.
            return false;
        }
        return true;
    });
    return found;
}

// Takes whatever property is stored first, labelled or not; null for a value without properties.
// AcquireRequest::read finds the choice this way, so it depends on the order of the request's
// fields.
const ReflectedValue* firstProperty(const ReflectedValue& value) {
    const ReflectedValue* found = nullptr;
    value.forEachStoredProperty([&](const std::optional<std::string>&, const ReflectedValue& child) {
        found = &child;
        return false;
    });
    return found;
}

// True when `points` times `scale` is a finite number that a signed 64-bit integer holds.
bool fitsPixels(double points, double scale) {
    // Tested on the product because each factor can be fine alone: 2560 x 2.0 = 5120 passes, while
    // 1e19 x 2.0 is finite but beyond the range. Infinity times zero gives NaN, which isfinite
    // rejects.
    const double pixels = points * scale;
    // 2^63 is the first value out of range; every double below it truncates into range.
    return std::isfinite(pixels) && pixels > -9.2233720368547758e18 && pixels < 9.2233720368547758e18;
}

std::string decimal(double value) {
    std::ostringstream text;
    text.precision(15);
    text << value;
    std::string printed = text.str();
    if (printed.find_first_of(".einf") == std::string::npos) printed += ".0";
    return printed;
}

std::string orNil(const std::optional<std::string>& text) { return text ? *text : "nil"; }

std::string fileName(const std::optional<std::filesystem::path>& url) {
    return url ? url->filename().string() : "nil";
}

std::string rendererName(const std::shared_ptr<VideoRenderer>& renderer) {
    return renderer ? "#" + std::to_string(renderer->debugID()) : "nil";
}

// A reply is a pair of object and error, with null in the place that does not apply; replyError
// fills the other half.
void replyObject(const ReplySender& reply, const ReflectedValue& object) { reply.reply({object, ReflectedValue::null()}); }

void replyError(const ReplySender& reply, int code, std::vector<std::pair<std::string, std::string>> userInfo = {}) {
    reply.reply({ReflectedValue::null(), ReflectedValue::error(ErrorValue{SurfaceAcquisition::kErrorDomain, code,
                                                                          std::move(userInfo)})});
}

// The host's object carrying the context id; none (logged by the factory) when it cannot be made.
std::optional<ReflectedValue> contextObject(std::uint32_t contextId) {
    // The reflected value is what the reply carries. Callers turn none into kContextObjectFailed.
    auto instance = createRemoteContextXPC(contextId);
    if (!instance) return std::nullopt;
    return instance->reflect();
}

// A context on the request's display (on any display when it named none); none when no usable
// context came back.
std::shared_ptr<platform::graphics::RemoteContext> createRemoteContext(std::optional<std::uint32_t> displayID) {
    // Without a display the options stay empty, and that emptiness selects the plain factory call
    // below.
    plist::Dictionary options;
    if (displayID) options.set("displayId", plist::Value(static_cast<std::int64_t>(*displayID)));
    auto context = options.empty() ? platform::graphics::RemoteContext::remoteContext()
                                   : platform::graphics::RemoteContext::remoteContextWithOptions(options);
    // The id is all the host gets to find the context by, so a context with id zero counts as a
    // failure.
    if (!context || context->contextId() == 0) return nullptr;
    return context;
}

// The context's root layer at the destination's size, showing `still` when there is one; it
// is flushed at once, so the host sees it from its very first pull.
std::shared_ptr<Layer> installRootLayer(platform::graphics::RemoteContext& context, const AcquireRequest& read,
                                        std::shared_ptr<const platform::graphics::Image> still) {
    // The layer gets its size, scale and contents before it is attached to the context, so the
    // host is not shown a half-configured layer.
    auto root = Layer::create();
    root->setFrame({{0, 0}, {read.width, read.height}});
    root->setContentsScale(read.scaleFactor);
    // Fills the whole frame and keeps the picture's proportions; a still of another aspect ratio
    // is cropped rather than letterboxed.
    root->setContentsGravity(platform::graphics::ContentsGravity::resizeAspectFill);
    if (still) root->setContents(std::move(still));
    context.setLayer(root);
    Transaction::flush();
    return root;
}

// The entry starts without a renderer and with no creation pending; a create task puts the
// renderer in later. The video id is the request's choice, even if none, and reusePath compares it
// with the next request's choice.
ActiveWallpaper newEntry(const std::shared_ptr<platform::graphics::RemoteContext>& context,
                         const std::shared_ptr<Layer>& root, const AcquireRequest& read) {
    return ActiveWallpaper{
        .caContext = std::make_shared<RemoteRenderingContext>(context),
        .contextId = context->contextId(),
        .rootLayer = root,
        .renderer = nullptr,
        .displayID = read.displayID,
        .videoID = read.choice,
        .isPreview = read.isPreview,
        .rendererPending = false,
    };
}

// True when the surface's entry holds the new renderer. A surface torn down while its renderer
// was being made leaves that renderer to nobody: it is stopped at once.
bool installedOrStopped(const WallpaperState& registry, const DisplayKey& key, const std::shared_ptr<VideoRenderer>& renderer) {
    // Compares identity, not mere presence: an entry that by now holds a different renderer counts
    // as gone for this one too. Call it after setRenderer, otherwise a good renderer would be
    // stopped.
    auto installed = registry.context(key);
    if (installed && installed->renderer == renderer) return true;
    extensionLog("  [acquire] surface on display " + std::to_string(key.displayID) +
                 " went away during renderer creation → stopping renderer #" + std::to_string(renderer->debugID()));
    renderer->stop();
    return false;
}

}  // namespace

// Gives requests without a surface id a stable key: the same display yields the same UUID each
// time, so a later request finds the earlier surface. Display 255 ends in "0000000000ff".
Uuid fallbackSurfaceUUID(std::uint32_t displayID) {
    char text[40];
    // The text is 36 characters plus the terminator, which fits the buffer. Eight hex digits hold
    // any 32-bit id, so the padded form has a UUID's shape and the parse result can be
    // dereferenced.
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012x", displayID);
    return *Uuid::parse(text);
}

AcquireRequest AcquireRequest::read(const ReflectedValue& request) {
    AcquireRequest read;
    // A request that is not an object gives the plain defaults, without trying the description
    // fallback at the end.
    if (!request.asObject()) return read;
    if (const ReflectedValue* destination = property(request, "destination")) {
        // Width and height come from one value, so a number that was read is never paired with a
        // default.
        if (const ReflectedValue* size = property(*destination, "size"); size && size->asSize()) {
            read.width = size->asSize()->width;
            read.height = size->asSize()->height;
        }
        if (const ReflectedValue* scale = property(*destination, "scaleFactor"); scale && scale->asDouble()) {
            read.scaleFactor = *scale->asDouble();
        }
        // Left unset when absent rather than zero, since createRemoteContext treats "no display
        // named" differently from a display id.
        if (const ReflectedValue* display = property(*destination, "directDisplayID"); display && display->asUInt32()) {
            read.displayID = *display->asUInt32();
        }
    }
    // Pixel sizes that are not numbers or do not fit leave nothing to size a surface by: the
    // geometry is read as absent.
    if (!fitsPixels(read.width, read.scaleFactor) || !fitsPixels(read.height, read.scaleFactor)) {
        // All three are replaced together, because a default size with the request's scale could
        // be out of range again. Pixel sizes then come to 5120 x 2880. This check must precede any
        // call of pixelWidth or pixelHeight, whose casts are undefined for values out of range.
        // The display id read above is kept.
        read.width = kDefaultWidth;
        read.height = kDefaultHeight;
        read.scaleFactor = kDefaultScale;
        read.unusableGeometry = true;
    }
    if (const ReflectedValue* preview = property(request, "isPreview"); preview && preview->asBool()) {
        read.isPreview = *preview->asBool();
    }
    if (const ReflectedValue* cache = property(request, "cacheDirectory"); cache && cache->asUrl()) {
        // A URL that gives no file path leaves the directory unset.
        if (auto path = cache->asUrl()->filePath()) read.cacheDirectory = std::filesystem::path(*path);
    }
    // The choice is found by position, its parts by label.
    if (const ReflectedValue* choice = firstProperty(request)) {
        if (const ReflectedValue* descriptor = property(*choice, "descriptor")) {
            if (const ReflectedValue* configuration = property(*descriptor, "configuration");
                configuration && configuration->asData() && !configuration->asData()->empty()) {
                // The configuration's bytes are taken as the choice's text. Empty data or invalid
                // UTF-8 leaves the choice unset, which lets the description fallback run.
                const auto& bytes = *configuration->asData();
                std::string text(bytes.begin(), bytes.end());
                if (utf8::isValid(text)) read.choice = std::move(text);
            }
            if (const ReflectedValue* files = property(*descriptor, "files"); files && files->asUrlList()) {
                // acquireBody only logs these; the video is looked up by choice.
                for (const auto& url : *files->asUrlList()) read.files.push_back(url.string);
            }
        }
    }
    // Last resort when the structured fields gave no choice: the text between the first marker and
    // the next quote. A description containing identifier: "abc" gives abc; without a closing
    // quote the choice stays unset.
    if (!read.choice) {
        const std::string description = request.description();
        constexpr std::string_view marker = "identifier: \"";
        if (auto at = description.find(marker); at != std::string::npos) {
            const auto start = at + marker.size();
            if (auto end = description.find('"', start); end != std::string::npos) {
                read.choice = description.substr(start, end - start);
                extensionLogVerbose([&] { return "  [Choice] Fallback extraction from description: identifier=" + *read.choice; });
            }
        }
    }
    return read;
}

// What acquireBody has worked out for the path that follows. Tasks capture a copy, so nothing in
// it may refer to acquireBody's locals; the still is behind a shared pointer, so copies share its
// pixels.
struct SurfaceAcquisition::Resolved {
    AcquireRequest request;
    DisplayKey key;
    std::optional<std::filesystem::path> videoURL;
    std::shared_ptr<const platform::graphics::Image> cachedStill;
    ReplySender reply;
};

// The lock check binds to the registry itself, not to this object, so a renderer may outlive the
// SurfaceAcquisition but not the registry.
VideoRenderer::Environment SurfaceAcquisition::rendererEnvironment() const {
    VideoRenderer::Environment environment;
    environment.clock = services_.rendererClock;
    environment.isScreenLocked = [&registry = services_.registry] { return registry.isScreenLocked(); };
    return environment;
}

// The order matters: the pending teardown is cancelled before the registry is searched, and the
// still and video are known before a path is chosen. The path taken owns the reply from then on.
void SurfaceAcquisition::acquireBody(const ReflectedValue& id, const ReflectedValue& request, const ReplySender& reply,
                                     SurfaceConnectionState& connection, pid_t connectionPID) const {
    extensionLogVerbose([] { return std::string("=== ACQUIRE ==="); });
    Resolved resolved{.request = AcquireRequest::read(request), .key = {}, .videoURL = {}, .cachedStill = {}, .reply = reply};
    const AcquireRequest& read = resolved.request;
    if (read.unusableGeometry) {
        extensionLog("  [acquire] destination size or scale gives no usable pixel size — using " +
                     decimal(AcquireRequest::kDefaultWidth) + " x " + decimal(AcquireRequest::kDefaultHeight) + " @" +
                     decimal(AcquireRequest::kDefaultScale) + "x");
    }
    // A request without a directory leaves the registry's current one in place.
    if (read.cacheDirectory) services_.registry.setCacheDirectoryURL(read.cacheDirectory);
    extensionLogVerbose([&] {
        std::string files = "[";
        for (std::size_t i = 0; i < read.files.size(); ++i) files += (i ? ", " : "") + read.files[i];
        files += "]";
        return "  destination: (" + decimal(read.width) + ", " + decimal(read.height) + ") @" + decimal(read.scaleFactor) +
               "x, isPreview: " + (read.isPreview ? "true" : "false") + ", PID: " + std::to_string(connectionPID) +
               ", choice: " + orNil(read.choice) + ", files: " + files;
    });
    connection.acquiredAsPreview = read.isPreview;
    // Worked out before the id is set, because setting it would make the test false. The flag is
    // needed again at the end, where storing the id no longer holds up the answer.
    const bool firstChoice = !services_.registry.currentVideoID() && read.choice;
    if (firstChoice) services_.registry.setCurrentVideoIDUnstored(read.choice);

    // Zero stands for an unnamed display in the key only; the request keeps its unset display for
    // creating the context.
    const std::uint32_t displayID = read.displayID.value_or(0);
    resolved.key = DisplayKey{displayID, searchUUID(id, 0).value_or(fallbackSurfaceUUID(displayID))};
    services_.registry.registerWallpaperID(resolved.key.surfaceUUID, resolved.key);
    // An acquire during the grace period keeps the surface. Without this the teardown could still
    // remove the entry that is about to be reused.
    services_.teardowns.cancel(resolved.key);

    // May be a different video from the one chosen, or none, while the registry goes on recording
    // the choice itself.
    resolved.videoURL = services_.discovery.findVideoURL(read.choice);
    if (auto still = services_.stillCache.loadCachedSnapshotImage(read.choice)) {
        resolved.cachedStill = std::make_shared<const platform::graphics::Image>(std::move(*still));
    }

    // Tested before the registry lookup because stillOnlyPath handles both new and existing
    // surfaces, and neither may get a renderer in this mode.
    if (services_.stillBisect.stillOnly()) {
        stillOnlyPath(resolved);
    } else if (auto entry = services_.registry.context(resolved.key)) {
        reusePath(resolved, *entry);
    } else {
        createPath(resolved);
    }
    // By now the host has its answer or the task that gives it is under way.
    if (firstChoice) services_.registry.storeCurrentVideoID();
}

// The host is answered first, since the context already exists; changing the video follows without
// it waiting. Nothing after the reply may reply again.
void SurfaceAcquisition::reusePath(const Resolved& resolved, const ActiveWallpaper& entry) const {
    const auto& choice = resolved.request.choice;
    const auto& key = resolved.key;
    extensionLogVerbose([&] {
        return "  [acquire] REUSE ctx=" + std::to_string(entry.contextId) + " display=" + std::to_string(key.displayID) +
               " storedVideoID=" + orNil(entry.videoID) + " newChoice=" + orNil(choice) +
               " renderer=" + rendererName(entry.renderer) + " videoURL=" + fileName(resolved.videoURL);
    });
    auto object = contextObject(entry.contextId);
    if (!object) return replyError(resolved.reply, kContextObjectFailed);
    replyObject(resolved.reply, *object);

    if (services_.colorDiag.enabled()) return services_.colorDiag.install(entry.rootLayer, key);
    // The same choice alone is not enough. A surface first acquired when no video was found has a
    // matching id but no renderer, and must go on to create one if a video has turned up.
    if (entry.videoID == choice && entry.renderer) {
        extensionLogVerbose([&] { return "  [acquire] SAME choice (" + orNil(choice) + ") + renderer present → no swap"; });
        return;
    }
    // The stored id is left as it was, so a later acquire with this choice does not pass for the
    // same choice and looks again.
    if (!resolved.videoURL) {
        extensionLogVerbose([] { return std::string("  [acquire] no video for new choice, keeping current"); });
        return;
    }
    extensionLog("  [acquire] switching to " + fileName(resolved.videoURL) + " (renderer " +
                 (entry.renderer ? "present → switchVideo" : "nil → create") + ")");
    if (entry.renderer) {
        // Set before the switch, so the renderer does not ask the old choice's selector which file
        // to play for the new video.
        entry.renderer->setVariantSelector(services_.discovery.makeVariantSelector(choice, *resolved.videoURL));
        entry.renderer->switchVideo(*resolved.videoURL);
        // Recording the choice is what makes the next identical acquire stop at the check above.
        services_.registry.updateVideoID(choice, key);
        services_.prefs.setActive(true);
    } else if (services_.registry.claimRendererCreate(key)) {
        // Runs only for the caller that won the claim; otherwise two tasks could each make a
        // renderer for one layer. The task gives the claim back if creation fails.
        startSwapCreateTask(resolved, entry.rootLayer);
    } else {
        extensionLogVerbose([&] {
            return "  [acquire] renderer create already in flight for display " + std::to_string(key.displayID) +
                   " — skipping duplicate";
        });
    }
    startSnapshotCacheTask(resolved);
}

// Context, root layer and reply object are all made before the entry is installed, so a failure
// leaves the registry without a surface the host was never told about.
void SurfaceAcquisition::createPath(const Resolved& resolved) const {
    const AcquireRequest& read = resolved.request;
    const auto& key = resolved.key;
    auto context = createRemoteContext(read.displayID);
    if (!context) {
        extensionLog("  ERROR: remote CAContext creation failed — failing acquire");
        return replyError(resolved.reply, kNoRemoteContext, {{"NSLocalizedDescriptionKey", "Failed to create remote CAContext"}});
    }
    auto root = installRootLayer(*context, read, resolved.cachedStill);

    auto object = contextObject(context->contextId());
    if (!object) return replyError(resolved.reply, kContextObjectFailed);

    const std::uint32_t contextId = context->contextId();
    // Must come before the claim and the task: the task finds the surface under this key, and
    // would stop its new renderer if no entry were there.
    services_.registry.installContext(newEntry(context, root, read), key);
    extensionLog("  Created context " + std::to_string(contextId) + " for display " + std::to_string(key.displayID));

    if (services_.colorDiag.enabled()) {
        replyObject(resolved.reply, *object);
        return services_.colorDiag.install(root, key);
    }
    if (!resolved.videoURL) {
        // With no video the surface gets a diagonal gradient above the root's contents, covering
        // any cached still. No renderer is claimed, so a later acquire can still create one.
        auto gradient = platform::graphics::GradientLayer::create();
        gradient->setColours({Colour::genericRgb(0.2, 0, 0.5), Colour::genericRgb(0, 0.3, 0.7), Colour::genericRgb(0, 0.6, 0.4)});
        gradient->setStartPoint({0, 0});
        gradient->setEndPoint({1, 1});
        gradient->setFrame({{0, 0}, {read.width, read.height}});
        gradient->setContentsScale(read.scaleFactor);
        {
            // Actions are disabled so the gradient appears without a fade. The inner block ends
            // the transaction before the flush that precedes the reply.
            Transaction::Scope transaction(/*disableActions=*/true);
            root->addSublayer(gradient);
        }
        Transaction::flush();
        replyObject(resolved.reply, *object);
        extensionLog("  No video file found — solid color fallback");
        return;
    }
    // Read before the task is started, while this surface has no renderer of its own to be
    // counted. The first desktop surface on display 1 is a cold start; a second one beside it
    // while the first plays is not, and a preview does not count for a desktop.
    const bool coldStart = !services_.registry.hasLiveRenderer(key.displayID, read.isPreview);
    if (services_.registry.claimRendererCreate(key)) {
        extensionLogVerbose([&] {
            return "  Setting up VideoRenderer with: " + fileName(resolved.videoURL) +
                   " (coldStart=" + (coldStart ? "true" : "false") + ")";
        });
        // The reply passes to the task here, so this branch must not answer. The other branch
        // starts no task and answers itself.
        startCreateTask(resolved, root, coldStart, *object);
    } else {
        extensionLogVerbose([&] {
            return "  [acquire] renderer create already in flight for display " + std::to_string(key.displayID) +
                   " — skipping duplicate (create path)";
        });
        replyObject(resolved.reply, *object);
    }
    startSnapshotCacheTask(resolved);
}

// Answers exactly once on each route. A cold start replies as soon as the renderer is made;
// otherwise the reply comes from the failed creation, the vanished surface or the first-frame
// callback.
void SurfaceAcquisition::startCreateTask(const Resolved& resolved, std::shared_ptr<Layer> root, bool coldStart,
                                         ReflectedValue object) const {
    // The captured services are a copy, but its references lead to the same registry, discovery
    // and preferences, which must outlive the task.
    services_.tasks.run([services = services_, resolved, root = std::move(root), coldStart, object = std::move(object),
                         environment = rendererEnvironment()]() mutable {
        const auto& key = resolved.key;
        auto made = VideoRenderer::create(root, *resolved.videoURL, resolved.cachedStill, environment);
        if (!made) {
            extensionLog("  [Renderer] Failed to create: " + made.error().message);
            // Gives the claim back so a later acquire can try again. The host still gets the
            // context, not an error, because the surface exists and shows its still if there was
            // one.
            services.registry.clearRendererPending(key);
            return replyObject(resolved.reply, object);
        }
        std::shared_ptr<VideoRenderer> renderer = *made;
        if (coldStart) {
            replyObject(resolved.reply, object);
            extensionLogVerbose([&] {
                return "  [acquire] cold start → replied after still seeded for " + fileName(resolved.videoURL);
            });
        }
        renderer->setVariantSelector(services.discovery.makeVariantSelector(resolved.request.choice, *resolved.videoURL));
        // Hands back the renderer this one replaces, which is kept running until the new one has a
        // frame to show.
        auto old = services.registry.setRenderer(renderer, resolved.request.choice, key);
        // A host still waiting for the first frame hears back now.
        if (!installedOrStopped(services.registry, key, renderer)) {
            // The stopped renderer was never started, so its first-frame callback cannot answer
            // for it; a cold start has already replied above.
            if (!coldStart) replyObject(resolved.reply, object);
            return;
        }
        services.prefs.setActive(true);
        // The callback holds the old renderer by value, keeping it alive until then. It is stopped
        // after the reply, so the picture is not interrupted while the new one decodes.
        renderer->start([reply = resolved.reply, object, coldStart, old] {
            if (!coldStart) replyObject(reply, object);
            if (old) old->stop();
        });
    });
}

// The counterpart of startCreateTask for a surface whose host has already been answered, so no
// outcome here replies. A failure is just logged and the claim returned.
void SurfaceAcquisition::startSwapCreateTask(const Resolved& resolved, std::shared_ptr<Layer> root) const {
    services_.tasks.run([services = services_, resolved, root = std::move(root), environment = rendererEnvironment()] {
        const auto& key = resolved.key;
        auto made = VideoRenderer::create(root, *resolved.videoURL, resolved.cachedStill, environment);
        if (!made) {
            extensionLog("  [Renderer] swap create failed: " + made.error().message);
            services.registry.clearRendererPending(key);
            return;
        }
        std::shared_ptr<VideoRenderer> renderer = *made;
        renderer->setVariantSelector(services.discovery.makeVariantSelector(resolved.request.choice, *resolved.videoURL));
        // Nothing waits for a first frame here, so a replaced renderer is stopped at once, and
        // before the check below, so that it also stops when the surface has gone.
        if (auto old = services.registry.setRenderer(renderer, resolved.request.choice, key)) old->stop();
        if (!installedOrStopped(services.registry, key, renderer)) return;
        services.prefs.setActive(true);
        renderer->start();
    });
}

// Gives the still cache a snapshot at the surface's pixel size, such as 5120 x 2880 for the
// defaults, filed under the choice. It does not depend on a renderer having been made.
void SurfaceAcquisition::startSnapshotCacheTask(const Resolved& resolved) const {
    if (!resolved.videoURL) return;
    services_.stillCache.writeBMPSnapshot(*resolved.videoURL, resolved.request.choice, resolved.request.pixelWidth(),
                                          resolved.request.pixelHeight());
}

// Looks the surface up itself, because acquireBody comes here before searching the registry. It
// claims no creation and starts no renderer task.
void SurfaceAcquisition::stillOnlyPath(const Resolved& resolved) const {
    const auto& key = resolved.key;
    const auto& choice = resolved.request.choice;
    if (auto entry = services_.registry.context(key)) {
        extensionLogVerbose([&] {
            return "  [bisect] REUSE ctx=" + std::to_string(entry->contextId) + " display=" + std::to_string(key.displayID) +
                   " stored=" + orNil(entry->videoID) + " new=" + orNil(choice);
        });
        auto object = contextObject(entry->contextId);
        if (!object) return replyError(resolved.reply, kContextObjectFailed);
        replyObject(resolved.reply, *object);
        // Unlike reusePath this needs no renderer check, as the still is all there is to show. The
        // id is recorded after the still is put up, so repeating the choice does nothing.
        if (entry->videoID != choice) {
            services_.stillBisect.showStill(resolved.videoURL, resolved.cachedStill.get(), entry->rootLayer, key);
            services_.registry.updateVideoID(choice, key);
        } else {
            extensionLogVerbose([] { return std::string("  [bisect] SAME choice → no re-seed"); });
        }
        return;
    }
    const AcquireRequest& read = resolved.request;
    auto context = createRemoteContext(read.displayID);
    if (!context) {
        return replyError(resolved.reply, kNoRemoteContext, {{"NSLocalizedDescriptionKey", "Failed to create remote CAContext"}});
    }
    // The root starts empty because showStill supplies the picture at the end, after the host has
    // its answer.
    auto root = installRootLayer(*context, read, nullptr);
    auto object = contextObject(context->contextId());
    if (!object) return replyError(resolved.reply, kContextObjectFailed);
    const std::uint32_t contextId = context->contextId();
    services_.registry.installContext(newEntry(context, root, read), key);
    replyObject(resolved.reply, *object);
    extensionLogVerbose([&] {
        return "  [bisect] CREATED ctx=" + std::to_string(contextId) + " display=" + std::to_string(key.displayID) +
               " choice=" + orNil(choice);
    });
    // Gets the still as a plain pointer, owned by `resolved` for the length of this call; it is
    // null when nothing was cached.
    services_.stillBisect.showStill(resolved.videoURL, resolved.cachedStill.get(), root, key);
}

}  // namespace orvane::ext
