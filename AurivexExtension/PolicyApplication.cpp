/*
 * Collects the registry's recorded state, the preferences and the power state into one snapshot,
 * then works out a policy per renderer and hands it to a delivery function. All renderers in one
 * run are judged by the same snapshot; only the display differs. Pausing everything skips the
 * snapshot and goes straight to delivery.
 */
#include "AurivexExtension/PolicyApplication.h"

#include "AurivexExtension/VideoRenderer.h"
#include "AurivexExtension/WallpaperPrefs.h"
#include "AurivexExtension/WallpaperState.h"

namespace orvane::ext {

PlaybackPolicy PolicyInputs::policyFor(std::optional<std::uint32_t> displayID) const {
    // derivePlaybackPolicy takes no sleep flag, so sleep has to be settled before it is called.
    if (displaysAsleep) return PlaybackPolicy::paused;
    const bool displayPaused = displayID && pausedDisplays.contains(*displayID);
    return derivePlaybackPolicy(power, presentationMode, activityState, preferences, displayPaused);
}

PolicyInputs currentPolicyInputs(const WallpaperState& registry, const PrefsFile& preferences, const PowerState& power) {
    PolicyInputs inputs;
    inputs.power = power;
    inputs.presentationMode = registry.presentationMode();
    inputs.activityState = registry.activityState();
    inputs.preferences = preferences;
    // A preferences file without the list pauses no display.
    inputs.pausedDisplays = preferences.pausedDisplays.value_or(std::set<std::uint32_t>{});
    inputs.displaysAsleep = registry.isDisplayAsleep();
    return inputs;
}

void deliverPolicy(VideoRenderer& renderer, PlaybackPolicy policy, bool animated) {
    renderer.applyPolicy(policy, animated);
}

void applyPolicyToRenderers(const WallpaperState& registry, const PolicyInputs& inputs, bool animated,
                            const PolicyDelivery& delivery) {
    for (const auto& [displayID, renderer] : registry.renderersWithDisplays()) {
        delivery(*renderer, inputs.policyFor(displayID), animated);
    }
}

// Records nothing, so a later applyPolicyToRenderers can set renderers playing again if its inputs
// allow it.
void pauseAllRenderers(const WallpaperState& registry, const PolicyDelivery& delivery) {
    for (const auto& entry : registry.renderersWithDisplays()) delivery(*entry.renderer, PlaybackPolicy::paused, false);
}

}  // namespace orvane::ext
