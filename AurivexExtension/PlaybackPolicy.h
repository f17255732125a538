#pragma once
// The four levels a renderer plays under, and the one rule that derives a level from the
// machine's condition, what the host says about the surface and the user's pause
// preferences. Every caller that decides a policy goes through derivePlaybackPolicy.
//
// `paused` stops the renderer's clock; `full`, `reduced` and `minimal` all play and differ
// only in which encoding of the video the next pass picks (highest frame rate, a middle
// one, the lowest).

#include <cstdint>
#include <optional>
#include <string_view>

#include "AurivexExtension/PowerState.h"

namespace orvane::ext {

// Levels compare by their values: full < reduced < minimal < paused.
enum class PlaybackPolicy : std::uint8_t { full = 0, reduced = 1, minimal = 2, paused = 3 };

// Nothing for a value outside 0 to 3.
std::optional<PlaybackPolicy> playbackPolicyFromRawValue(int rawValue);
// The name used in log lines ("full", "reduced", "minimal", "paused").
std::string_view policyName(PlaybackPolicy policy);

// The four pause switches of the preferences file.
struct PausePreferences {
    bool userPaused = false;
    bool alwaysPauseDesktop = false;
    bool pauseWhenOccluded = false;
    bool desktopOccluded = false;

    friend bool operator==(const PausePreferences&, const PausePreferences&) = default;
};

// The highest level that any of the rules asks for, `full` when none does. The desktop-only
// preferences (alwaysPauseDesktop, pauseWhenOccluded) leave the presentation modes "locked"
// and "idle" playing; the machine's condition, the user's global pause and `displayPaused`
// (the surface's display is listed in "pausedDisplays") apply everywhere. "locked", "idle"
// and "suspended" (a substring of the activity) are compared exactly, case included.
PlaybackPolicy derivePlaybackPolicy(const PowerState& power, std::string_view presentationMode,
                                    std::string_view activityState, const PausePreferences& preferences,
                                    bool displayPaused);

}  // namespace orvane::ext
