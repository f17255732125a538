#pragma once
// How hard a renderer works, from full playback to paused. Levels order by their value:
// full < reduced < minimal < paused. Only paused stops the clock; the three playing levels
// differ in the encoding the variant selector picks for the next pass.

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::ext {

enum class PlaybackPolicy : std::uint8_t { full = 0, reduced = 1, minimal = 2, paused = 3 };

// None for any value outside 0 to 3.
inline std::optional<PlaybackPolicy> playbackPolicyFromValue(int value) {
    if (value < 0 || value > 3) return std::nullopt;
    return static_cast<PlaybackPolicy>(value);
}

// The name log lines write.
inline std::string_view playbackPolicyName(PlaybackPolicy policy) {
    switch (policy) {
        case PlaybackPolicy::full: return "full";
        case PlaybackPolicy::reduced: return "reduced";
        case PlaybackPolicy::minimal: return "minimal";
        case PlaybackPolicy::paused: return "paused";
    }
    return "full";
}

}  // namespace orvane::ext
