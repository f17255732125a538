#pragma once
// The machine's condition as the playback policy reads it, compared field by field.

#include "platform/power/ThermalZones.h"

namespace orvane::ext {

struct PowerState {
    platform::power::ThermalState thermalState = platform::power::ThermalState::nominal;
    bool isOnBattery = false;
    int batteryLevel = 100;  // percent
    // Nothing in the system turns game mode on; it stays false.
    bool isGameModeActive = false;
    float displayBrightness = 1.0f;  // 0 to 1, of the built-in backlit display

    friend bool operator==(const PowerState&, const PowerState&) = default;
};

}  // namespace orvane::ext
