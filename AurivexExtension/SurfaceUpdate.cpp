/*
 * Turns the host's update and invalidate requests into registry changes, then answers each with a
 * null value. An update records the mode and activity, derives the policy inputs from registry,
 * preferences and power state, and applies them to the renderers. An invalidate goes from the id's
 * UUID to a surface key and hands that key to the teardown table. The connection's previous mode
 * carries over between updates and decides whether a change ramps.
 */
#include "AurivexExtension/SurfaceUpdate.h"

#include <string>

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/PowerMonitor.h"
#include "AurivexExtension/WallpaperIDProbe.h"
#include "AurivexExtension/WallpaperPrefs.h"
#include "AurivexExtension/WallpaperState.h"

namespace orvane::ext {

using platform::wallpaperkit::ReflectedValue;
using platform::wallpaperkit::ReplySender;

namespace {

// The fallback covers both a null request and a missing label, so an update without values counts
// as "default" and "active".
std::string caseNameOf(const ReflectedValue* request, std::string_view label, std::string fallback) {
    if (!request) return fallback;
    auto found = mirrorFindProperty(label, *request, 0);
    return found ? enumCaseName(*found) : fallback;
}

}  // namespace

void SurfaceUpdate::updateBody(const ReflectedValue* request, const ReplySender& reply,
                               SurfaceConnectionState& connection, pid_t connectionPID) const {
    const std::string mode = caseNameOf(request, "presentationMode", "default");
    const std::string activity = caseNameOf(request, "activityState", "active");
    services_.registry.setPresentationMode(mode);
    services_.registry.setActivityState(activity);
    // Every update sets the flag anew: any mode other than "locked", even a missing one, clears
    // it.
    services_.registry.setScreenLocked(mode == "locked");

    const PrefsFile preferences = services_.prefs.preferences();
    // The mode as the request says it, not as the lock flag would read it.
    PolicyInputs inputs = currentPolicyInputs(services_.registry, preferences, services_.power.state());
    inputs.presentationMode = mode;
    inputs.activityState = activity;
    // Compared before the previous mode is overwritten below. With alwaysPauseDesktop and an
    // active host, going from "default" to "locked" ramps, while a second "locked" does not.
    const bool animated = mode != connection.previousPresentationMode && preferences.alwaysPauseDesktop && activity == "active";
    applyPolicyToRenderers(services_.registry, inputs, animated, services_.delivery);
    connection.previousPresentationMode = mode;

    // Derived for the log line only; it leaves out per-display pauses, so a paused display does
    // not show here.
    const PlaybackPolicy policy = derivePlaybackPolicy(inputs.power, mode, activity, preferences, /*displayPaused=*/false);
    extensionLog("=== UPDATE (desktop pid " + std::to_string(connectionPID) + ") === mode: " + mode +
                 ", activity: " + activity + ", policy: " + std::string(policyName(policy)));
    reply.reply({ReflectedValue::null()});
}

void SurfaceUpdate::invalidateBody(const ReflectedValue* id, const ReplySender& reply) const {
    const auto uuid = id ? searchUUID(*id, 0) : std::nullopt;
    if (!uuid) {
        extensionLog("=== INVALIDATE === no UUID in id → ignore (kept " + std::to_string(services_.registry.contextCount()) +
                     " context(s))");
        reply.reply({ReflectedValue::null()});
        return;
    }
    // Resolved before the id is forgotten, since the teardown needs the key the UUID leads to.
    const auto key = services_.registry.resolveWallpaperKey(*uuid);
    if (!key) {
        extensionLog("=== INVALIDATE === UUID " + uuid->upperText() + " unknown (not ours / already forgotten) → ignore");
        reply.reply({ReflectedValue::null()});
        return;
    }
    services_.registry.forgetWallpaperID(*uuid);
    services_.teardowns.schedule(*key);
    extensionLog("=== INVALIDATE === UUID " + uuid->upperText() + " → tear down surface on display " +
                 std::to_string(key->displayID) + " in 15.0s unless re-acquired");
    reply.reply({ReflectedValue::null()});
}

}  // namespace orvane::ext
