#pragma once
// The machine's power sources, described the way the power-source registry describes them:
// one dictionary per source with "Power Source State" ("Battery Power" while it supplies
// the machine, else "AC Power") and "Current Capacity" (percent).
//
// On Linux the sources are the power_supply devices of type Battery that power the machine
// itself (a device-scoped battery, such as a wireless mouse's, is not a power source of the
// machine), in name order; status Discharging means "Battery Power". A machine without a
// battery has no source.

#include <filesystem>
#include <vector>

#include "common/PlistValue.h"

namespace orvane::platform::power {

inline constexpr const char* kPowerSourceStateKey = "Power Source State";
inline constexpr const char* kCurrentCapacityKey = "Current Capacity";
inline constexpr const char* kBatteryPowerValue = "Battery Power";
inline constexpr const char* kACPowerValue = "AC Power";

class PowerSources {
public:
    // `sysfsRoot` is the folder holding class/power_supply (/sys on a real machine).
    explicit PowerSources(std::filesystem::path sysfsRoot);

    // Read afresh on every call. A key whose attribute cannot be read is left out.
    std::vector<plist::Dictionary> copyPowerSourceDescriptions() const;

private:
    std::filesystem::path sysfsRoot_;
};

}  // namespace orvane::platform::power
