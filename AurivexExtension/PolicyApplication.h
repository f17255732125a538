#pragma once
// Applying policies to the registry's renderers: every source of change (the power-state
// loop, screen lock and display wake, preference changes, the update request) gathers the
// current inputs once and lets each renderer have the policy of its own display.
//
// Two rules hold for every source alike:
// - a display listed in "pausedDisplays" stays paused, whichever source recomputes;
// - while the displays sleep every renderer is given `paused`, so no source resumes a
//   renderer on a sleeping display; waking recomputes.
//
// Renderers are called outside every registry lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "AurivexExtension/PlaybackPolicy.h"
#include "AurivexExtension/PowerState.h"

namespace orvane::ext {

class VideoRenderer;
class WallpaperState;
struct PrefsFile;

struct PolicyInputs {
    PowerState power;
    std::string presentationMode;
    std::string activityState;
    PausePreferences preferences;
    std::set<std::uint32_t> pausedDisplays;
    bool displaysAsleep = false;

    // The policy of a renderer whose surface is on `displayID` (none: its request named no
    // display, so no per-display pause applies).
    PlaybackPolicy policyFor(std::optional<std::uint32_t> displayID) const;
};

// The registry's recorded presentation mode, activity and sleep flag with the given
// preferences and power state.
PolicyInputs currentPolicyInputs(const WallpaperState& registry, const PrefsFile& preferences, const PowerState& power);

// How a policy reaches one renderer. The extension calls the renderer's applyPolicy
// (deliverPolicy); a different delivery lets the policy paths be watched without playback.
using PolicyDelivery = std::function<void(VideoRenderer& renderer, PlaybackPolicy policy, bool animated)>;
void deliverPolicy(VideoRenderer& renderer, PlaybackPolicy policy, bool animated);

// Gives every renderer of the registry the policy of its display.
void applyPolicyToRenderers(const WallpaperState& registry, const PolicyInputs& inputs, bool animated,
                            const PolicyDelivery& delivery);
// Gives every renderer `paused` at once, whatever the inputs say.
void pauseAllRenderers(const WallpaperState& registry, const PolicyDelivery& delivery);

}  // namespace orvane::ext
