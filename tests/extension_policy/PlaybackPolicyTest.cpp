// The policy rule as one table over its inputs.

#include "AurivexExtension/PlaybackPolicy.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace orvane::ext {
namespace {

using platform::power::ThermalState;
using P = PlaybackPolicy;

// Runs derivePlaybackPolicy over a table in which each Row holds one full set of inputs and the
// level they must give, and a single loop feeds the rows through the function. The small builders
// and the preference constants change a few fields and leave the rest at their defaults, so most
// rows put one rule to the test. The second test pins the numeric order of the levels, their
// conversion from raw integers and one name.
struct Row {
    const char* what;
    PowerState power;
    // Matched with case: under alwaysPauseDesktop "locked" plays at full, while "Locked" and the
    // empty mode are paused like the desktop.
    std::string mode;
    // Matched as a substring and with case: "foreground-suspended" pauses, "Suspended" does not.
    std::string activity;
    PausePreferences prefs;
    bool displayPaused;
    PlaybackPolicy expected;
};

// The other fields keep their defaults, which the "nothing set" row shows to ask for full, so the
// thermal state alone decides the result.
PowerState thermal(ThermalState state) {
    PowerState power;
    power.thermalState = state;
    return power;
}
// Both fields are set because the level counts on mains too: 5 pauses either way, while 15 gives
// minimal on battery and full on mains.
PowerState battery(bool onBattery, int level) {
    PowerState power;
    power.isOnBattery = onBattery;
    power.batteryLevel = level;
    return power;
}
// The limit lies above 0.04 and at or below 0.05. NaN must not pause: it compares false with any
// number.
PowerState brightness(float value) {
    PowerState power;
    power.displayBrightness = value;
    return power;
}
PowerState gameMode() {
    PowerState power;
    power.isGameModeActive = true;
    return power;
}

const PausePreferences kNone{};
const PausePreferences kUserPaused{.userPaused = true};
const PausePreferences kAlwaysPauseDesktop{.alwaysPauseDesktop = true};
// Occlusion pauses only with both flags set; the next two constants set one each to show that
// neither is enough alone.
const PausePreferences kOccluded{.pauseWhenOccluded = true, .desktopOccluded = true};
const PausePreferences kOcclusionWatchedButClear{.pauseWhenOccluded = true};
const PausePreferences kOccludedUnwatched{.desktopOccluded = true};

TEST(PlaybackPolicyRule, EveryRuleAsksForItsLevelAndTheHighestWins) {
    const Row rows[] = {
        {"nothing set", {}, "", "", kNone, false, P::full},
        {"thermal fair", thermal(ThermalState::fair), "desktop", "active", kNone, false, P::reduced},
        {"thermal serious", thermal(ThermalState::serious), "desktop", "active", kNone, false, P::minimal},
        {"thermal critical", thermal(ThermalState::critical), "locked", "active", kNone, false, P::paused},
        {"on battery at 50", battery(true, 50), "desktop", "active", kNone, false, P::reduced},
        {"on battery at 20", battery(true, 20), "desktop", "active", kNone, false, P::reduced},
        {"on battery at 19", battery(true, 19), "desktop", "active", kNone, false, P::minimal},
        {"on battery at 15", battery(true, 15), "desktop", "active", kNone, false, P::minimal},
        {"on battery at 10", battery(true, 10), "desktop", "active", kNone, false, P::minimal},
        {"on battery at 9", battery(true, 9), "desktop", "active", kNone, false, P::paused},
        {"on mains at 5", battery(false, 5), "desktop", "active", kNone, false, P::paused},
        {"on mains at 15", battery(false, 15), "desktop", "active", kNone, false, P::full},
        {"brightness 0.04", brightness(0.04f), "locked", "active", kNone, false, P::paused},
        {"brightness 0.05", brightness(0.05f), "desktop", "active", kNone, false, P::full},
        {"brightness 0", brightness(0.0f), "idle", "active", kNone, false, P::paused},
        {"brightness not a number", brightness(std::numeric_limits<float>::quiet_NaN()), "desktop", "active", kNone,
         false, P::full},
        {"game mode", gameMode(), "locked", "active", kNone, false, P::paused},
        {"user paused on the lock screen", {}, "locked", "active", kUserPaused, false, P::paused},
        {"display paused while idle", {}, "idle", "active", kNone, true, P::paused},
        {"suspended activity", {}, "desktop", "suspended", kNone, false, P::paused},
        {"suspended inside a word", {}, "desktop", "foreground-suspended", kNone, false, P::paused},
        {"Suspended with a capital", {}, "desktop", "Suspended", kNone, false, P::full},
        {"always pause desktop, desktop", {}, "desktop", "active", kAlwaysPauseDesktop, false, P::paused},
        {"always pause desktop, empty mode", {}, "", "active", kAlwaysPauseDesktop, false, P::paused},
        {"always pause desktop, locked", {}, "locked", "active", kAlwaysPauseDesktop, false, P::full},
        {"always pause desktop, idle", {}, "idle", "active", kAlwaysPauseDesktop, false, P::full},
        {"always pause desktop, Locked with a capital", {}, "Locked", "active", kAlwaysPauseDesktop, false, P::paused},
        {"occluded and watched, desktop", {}, "desktop", "active", kOccluded, false, P::paused},
        {"occluded and watched, locked", {}, "locked", "active", kOccluded, false, P::full},
        {"occluded and watched, idle", {}, "idle", "active", kOccluded, false, P::full},
        {"watched but not occluded", {}, "desktop", "active", kOcclusionWatchedButClear, false, P::full},
        {"occluded but not watched", {}, "desktop", "active", kOccludedUnwatched, false, P::full},
        {"lock screen under always pause desktop on battery", battery(true, 50), "locked", "active",
         kAlwaysPauseDesktop, false, P::reduced},
        {"fair and low battery", [] {
             // Two rules ask at once here: fair wants reduced and 15 on battery wants minimal, so
             // minimal must win. The lambda is called in place because no builder sets both
             // fields.
             PowerState power = battery(true, 15);
             power.thermalState = ThermalState::fair;
             return power;
         }(), "desktop", "active", kNone, false, P::minimal},
    };
    for (const Row& row : rows) {
        // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every
        // wrong row by its text.
        EXPECT_EQ(derivePlaybackPolicy(row.power, row.mode, row.activity, row.prefs, row.displayPaused), row.expected)
            << row.what;
    }
}

TEST(PlaybackPolicyRule, LevelsOrderByValueAndRawValuesOutsideTheRangeMakeNone) {
    // A greater value means less playback, so picking the highest level picks the most restrictive
    // one. Reordering the enumerators would break this.
    EXPECT_LT(P::full, P::reduced);
    EXPECT_LT(P::reduced, P::minimal);
    EXPECT_LT(P::minimal, P::paused);
    EXPECT_EQ(playbackPolicyFromRawValue(0), P::full);
    EXPECT_EQ(playbackPolicyFromRawValue(3), P::paused);
    // -1 and 4 are the direct neighbours of the valid range 0 to 3; they give no value instead of
    // being clamped to full or paused.
    EXPECT_EQ(playbackPolicyFromRawValue(-1), std::nullopt);
    EXPECT_EQ(playbackPolicyFromRawValue(4), std::nullopt);
    EXPECT_EQ(policyName(P::minimal), "minimal");
}

}  // namespace
}  // namespace orvane::ext
