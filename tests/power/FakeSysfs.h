/*
 * Builds a throwaway directory tree shaped like the parts of /sys that describe power supplies,
 * backlights and thermal zones. The helpers for each device kind turn their arguments into
 * attribute files through one common writer, and code under test reads them from the root it is
 * given. Calling a helper again changes a reading in place, and the tree belongs to the object's
 * temporary folder.
 */
#pragma once
// A sysfs tree in a temporary folder with the attribute files the power readings look at.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/TemporaryFolder.h"
#include "tests/fixtures/TextFiles.h"

namespace orvane::test {

class FakeSysfs {
public:
    const std::filesystem::path& root() const { return folder_.path(); }

    // Writes `value` (with the kernel's line feed) under root/`relative`.
    void set(const std::filesystem::path& relative, const std::string& value) {
        writeText(root() / relative, value + "\n");
    }

    // An attribute given as nullopt gets no file, which differs from a file with unusable text.
    // Status and capacity are strings so that a test can also write something like "not-a-number".
    void powerSupply(const std::string& name, const std::string& type, const std::optional<std::string>& status,
                     const std::optional<std::string>& capacity, const std::optional<std::string>& scope = {}) {
        const std::filesystem::path device = std::filesystem::path("class/power_supply") / name;
        set(device / "type", type);
        if (status) set(device / "status", *status);
        if (capacity) set(device / "capacity", *capacity);
        if (scope) set(device / "scope", *scope);
    }

    // Writes no scope file, unlike a peripheral's battery, which a test describes through
    // powerSupply() with a scope.
    void battery(const std::string& name, const std::string& status, int capacity) {
        powerSupply(name, "Battery", status, std::to_string(capacity));
    }

    void backlight(const std::string& name, std::optional<long> brightness, std::optional<long> maxBrightness) {
        const std::filesystem::path device = std::filesystem::path("class/backlight") / name;
        // Created explicitly so that the device exists even when both values are nullopt and no
        // file is written.
        std::filesystem::create_directories(root() / device);
        if (brightness) set(device / "brightness", std::to_string(*brightness));
        if (maxBrightness) set(device / "max_brightness", std::to_string(*maxBrightness));
    }

    // Temperatures in millidegrees Celsius, as the kernel gives them; trips as (type, temp).
    void thermalZone(int number, long temperature, const std::vector<std::pair<std::string, long>>& trips) {
        const std::filesystem::path zone = std::filesystem::path("class/thermal") / ("thermal_zone" + std::to_string(number));
        set(zone / "temp", std::to_string(temperature));
        // Trips are numbered from 0 in the order given, with one type file and one temperature
        // file each.
        for (std::size_t i = 0; i < trips.size(); ++i) {
            set(zone / ("trip_point_" + std::to_string(i) + "_type"), trips[i].first);
            set(zone / ("trip_point_" + std::to_string(i) + "_temp"), std::to_string(trips[i].second));
        }
    }

    // Replaces only the reading and leaves the zone's trip points alone, so a test can warm or
    // cool a zone it has already set up.
    void zoneTemperature(int number, long temperature) {
        set(std::filesystem::path("class/thermal") / ("thermal_zone" + std::to_string(number)) / "temp",
            std::to_string(temperature));
    }

private:
    TemporaryFolder folder_;
};

}  // namespace orvane::test
