/*
 * Filters the power supply devices down to the machine's own batteries and describes each by state
 * and charge.
 */
#include "platform/power/PowerSources.h"

#include "platform/power/SysfsAttribute.h"

namespace orvane::platform::power {

PowerSources::PowerSources(std::filesystem::path sysfsRoot) : sysfsRoot_(std::move(sysfsRoot)) {}

std::vector<plist::Dictionary> PowerSources::copyPowerSourceDescriptions() const {
    std::vector<plist::Dictionary> sources;
    for (const auto& device : sysfsClassDevices(sysfsRoot_, "power_supply")) {
        // An unreadable type compares unequal to "Battery", so that device is skipped.
        if (readSysfsText(device / "type") != "Battery") continue;
        // A battery without a scope file is kept, since a missing text does not equal "Device".
        if (readSysfsText(device / "scope") == "Device") continue;
        plist::Dictionary description;
        if (const auto status = readSysfsText(device / "status")) {
            // Statuses such as "Charging" and "Full" both count as AC power.
            description.set(kPowerSourceStateKey, *status == "Discharging" ? kBatteryPowerValue : kACPowerValue);
        }
        if (const auto capacity = readSysfsInteger(device / "capacity")) {
            description.set(kCurrentCapacityKey, plist::Integer::fromSigned(*capacity));
        }
        sources.push_back(std::move(description));
    }
    return sources;
}

}  // namespace orvane::platform::power
