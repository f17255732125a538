/*
 * Derives one thermal state from all zones and watches it by polling. Each zone's temperature is
 * compared with its trip points, the highest state reached wins, and the same calculation serves
 * direct queries and the repeating timer behind observeChanges.
 */
#include "platform/power/ThermalZones.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "platform/power/SysfsAttribute.h"

namespace orvane::platform::power {
namespace {

std::optional<ThermalState> stateOfTrip(const std::string& type) {
    if (type == "passive") return ThermalState::fair;
    if (type == "hot") return ThermalState::serious;
    if (type == "critical") return ThermalState::critical;
    return std::nullopt;
}

ThermalState stateOfZone(const std::filesystem::path& zone) {
    const auto temperature = readSysfsInteger(zone / "temp");
    if (!temperature) return ThermalState::nominal;
    ThermalState state = ThermalState::nominal;
    // Trip points are numbered from 0 without gaps.
    for (int trip = 0;; ++trip) {
        const std::string stem = "trip_point_" + std::to_string(trip);
        const auto type = readSysfsText(zone / (stem + "_type"));
        // The first missing type file marks the end of the list and is the loop's only way out.
        if (!type) break;
        const auto level = stateOfTrip(*type);
        const auto tripTemperature = readSysfsInteger(zone / (stem + "_temp"));
        // Skips just this trip, as later ones may still count.
        if (!level || !tripTemperature || *tripTemperature <= 0) continue;
        // Both files use the same unit, so they compare directly: at 85000 with a passive trip of
        // 80000 and a hot one of 90000 the zone is fair. Taking the maximum makes the order of
        // trips irrelevant.
        if (*temperature >= *tripTemperature) state = std::max(state, *level);
    }
    return state;
}

}  // namespace

ThermalStateObservation& ThermalStateObservation::operator=(ThermalStateObservation&& other) noexcept {
    if (this != &other) {
        // Ends this object's own polling before it takes over the other's timer.
        cancel();
        timer_ = std::move(other.timer_);
        other.timer_ = {};
    }
    return *this;
}

ThermalZones::ThermalZones(std::filesystem::path sysfsRoot) : sysfsRoot_(std::move(sysfsRoot)) {}

ThermalState ThermalZones::thermalState() const {
    ThermalState state = ThermalState::nominal;
    for (const auto& device : sysfsClassDevices(sysfsRoot_, "thermal")) {
        // The class folder also lists cooling devices, which have no temperature to judge.
        if (device.filename().string().starts_with("thermal_zone")) state = std::max(state, stateOfZone(device));
    }
    return state;
}

ThermalStateObservation ThermalZones::observeChanges(const dispatch::DispatchQueue& queue,
                                                     std::function<void()> onChange) const {
    // Touched only by the polls, which the queue runs one at a time.
    auto last = std::make_shared<ThermalState>(thermalState());
    // The handler holds its own copy of the zones, so polling does not depend on this object's
    // lifetime.
    return ThermalStateObservation(dispatch::TimerSource::repeating(
        queue, kPollInterval, [zones = *this, last, onChange = std::move(onChange)] {
            const ThermalState now = zones.thermalState();
            // Polls of nominal, fair, fair, nominal after a nominal start call onChange twice.
            if (now == *last) return;
            *last = now;
            onChange();
        }));
}

}  // namespace orvane::platform::power
