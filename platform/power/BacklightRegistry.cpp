/*
 * Builds nested property dictionaries from the brightness files of each backlight device.
 */
#include "platform/power/BacklightRegistry.h"

#include "platform/power/SysfsAttribute.h"

namespace orvane::platform::power {

BacklightRegistry::BacklightRegistry(std::filesystem::path sysfsRoot) : sysfsRoot_(std::move(sysfsRoot)) {}

std::vector<plist::Dictionary> BacklightRegistry::matchingServices() const {
    std::vector<plist::Dictionary> services;
    for (const auto& device : sysfsClassDevices(sysfsRoot_, "backlight")) {
        plist::Dictionary brightness;
        // With brightness 300 and max_brightness 1200 the result is value 300, min 0, max 1200; if
        // brightness is unreadable, min and max are still set.
        if (const auto value = readSysfsInteger(device / "brightness")) {
            brightness.set("value", plist::Integer::fromSigned(*value));
        }
        brightness.set("min", 0);
        if (const auto max = readSysfsInteger(device / "max_brightness")) {
            brightness.set("max", plist::Integer::fromSigned(*max));
        }
        // Built from the inside out, because each dictionary is moved into its parent once it is
        // complete.
        plist::Dictionary parameters;
        parameters.set(kBrightnessParameterKey, std::move(brightness));
        plist::Dictionary properties;
        properties.set(kDisplayParametersKey, std::move(parameters));
        services.push_back(std::move(properties));
    }
    return services;
}

}  // namespace orvane::platform::power
