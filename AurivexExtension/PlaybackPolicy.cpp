/*
 * Reduces the machine's condition, the surface's modes and the user's pause switches to one of
 * four playback levels. The derivation starts at full and each rule can only raise the level, so
 * the strictest rule that holds wins. Nothing is stored between calls, so equal inputs give equal
 * levels.
 */
#include "AurivexExtension/PlaybackPolicy.h"

#include <algorithm>

namespace orvane::ext {

std::optional<PlaybackPolicy> playbackPolicyFromRawValue(int rawValue) {
    // The check must come before the cast: the enum is stored in one byte, so 256 would wrap to 0
    // and pass for full.
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<PlaybackPolicy>(rawValue);
}

std::string_view policyName(PlaybackPolicy policy) {
    switch (policy) {
        case PlaybackPolicy::full: return "full";
        case PlaybackPolicy::reduced: return "reduced";
        case PlaybackPolicy::minimal: return "minimal";
        case PlaybackPolicy::paused: return "paused";
    }
    return "unknown";
}

PlaybackPolicy derivePlaybackPolicy(const PowerState& power, std::string_view presentationMode,
                                    std::string_view activityState, const PausePreferences& preferences,
                                    bool displayPaused) {
    using platform::power::ThermalState;
    PlaybackPolicy policy = PlaybackPolicy::full;
    const auto ask = [&policy](bool condition, PlaybackPolicy level) {
        // Because of the maximum, the order of the calls below does not matter: 15 percent on
        // battery asks for minimal (2) and reduced (1), and minimal stays.
        if (condition) policy = std::max(policy, level);
    };
    const bool desktopMode = presentationMode != "locked" && presentationMode != "idle";

    ask(preferences.userPaused, PlaybackPolicy::paused);
    ask(displayPaused, PlaybackPolicy::paused);
    ask(power.thermalState == ThermalState::critical, PlaybackPolicy::paused);
    // Holds on mains too, whereas the 20 percent rule below needs the machine to be on battery.
    ask(power.batteryLevel < 10, PlaybackPolicy::paused);
    ask(activityState.find("suspended") != std::string_view::npos, PlaybackPolicy::paused);
    ask(power.isGameModeActive, PlaybackPolicy::paused);
    // A brightness that is not a number compares false and so asks for nothing.
    ask(power.displayBrightness < 0.05f, PlaybackPolicy::paused);
    ask(preferences.pauseWhenOccluded && preferences.desktopOccluded && desktopMode, PlaybackPolicy::paused);
    ask(preferences.alwaysPauseDesktop && desktopMode, PlaybackPolicy::paused);
    ask(power.thermalState == ThermalState::serious, PlaybackPolicy::minimal);
    ask(power.isOnBattery && power.batteryLevel < 20, PlaybackPolicy::minimal);
    ask(power.thermalState == ThermalState::fair, PlaybackPolicy::reduced);
    ask(power.isOnBattery, PlaybackPolicy::reduced);
    return policy;
}

}  // namespace orvane::ext
