#pragma once
// The machine's backlit displays as registry services: one property dictionary per
// backlight, in name order, holding "IODisplayParameters" → "brightness" → the integers
// "value", "min" and "max", as the display registry presents a built-in panel.
//
// On Linux each device of class/backlight is one service; "value" is its brightness, "max"
// its max_brightness and "min" 0 (the kernel's scale always starts at 0). An attribute that
// cannot be read is left out, so that service does not qualify as a brightness source.

#include <filesystem>
#include <vector>

#include "common/PlistValue.h"

namespace orvane::platform::power {

inline constexpr const char* kDisplayParametersKey = "IODisplayParameters";
inline constexpr const char* kBrightnessParameterKey = "brightness";

class BacklightRegistry {
public:
    // `sysfsRoot` is the folder holding class/backlight (/sys on a real machine).
    explicit BacklightRegistry(std::filesystem::path sysfsRoot);

    // The properties of every backlight service, read afresh on every call.
    std::vector<plist::Dictionary> matchingServices() const;

private:
    std::filesystem::path sysfsRoot_;
};

}  // namespace orvane::platform::power
