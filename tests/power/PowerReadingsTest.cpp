// The machine's readings over fake sysfs trees: power sources, backlights, thermal zones.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/ManualClock.h"
#include "platform/power/BacklightRegistry.h"
#include "platform/power/PowerSources.h"
#include "platform/power/ThermalZones.h"
#include "tests/power/FakeSysfs.h"

namespace orvane::platform::power {
namespace {

using namespace std::chrono_literals;
using test::FakeSysfs;

// Gives nullopt both for a missing key and for a value that is not a string, so a comparison with
// the expected text fails instead of dereferencing null.
std::optional<std::string> sourceState(const plist::Dictionary& source) {
    const auto* value = source.find(kPowerSourceStateKey);
    return value && value->string() ? std::optional<std::string>(*value->string()) : std::nullopt;
}

// As above for integers: an absent value stays distinct from a stored 0.
std::optional<std::int64_t> integer(const plist::Dictionary& dictionary, std::string_view key) {
    const auto* value = dictionary.find(key);
    return value && value->integer() ? std::optional<std::int64_t>(value->integer()->signedValue()) : std::nullopt;
}

TEST(PowerSources, OnlyTheMachinesOwnBatteriesInNameOrderWithTheirStateAndCapacity) {
    FakeSysfs sysfs;
    EXPECT_TRUE(PowerSources(sysfs.root()).copyPowerSourceDescriptions().empty()) << "no power_supply class";

    sysfs.powerSupply("AC", "Mains", std::nullopt, std::nullopt);
    // Differs from the machine's own batteries by its scope "Device", which alone has to keep it
    // out although its type is "Battery".
    sysfs.powerSupply("hidpp_battery_0", "Battery", "Discharging", "3", "Device");
    EXPECT_TRUE(PowerSources(sysfs.root()).copyPowerSourceDescriptions().empty())
        << "mains and a mouse's battery are not power sources of the machine";

    // BAT1 is written before BAT0, so the order checked below comes from sorting by name and not
    // from the order of creation.
    sysfs.battery("BAT1", "Charging", 80);
    sysfs.battery("BAT0", "Discharging", 30);
    sysfs.powerSupply("BAT2", "Battery", "Full", "not-a-number");
    const auto sources = PowerSources(sysfs.root()).copyPowerSourceDescriptions();
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sourceState(sources[0]), "Battery Power");
    EXPECT_EQ(integer(sources[0], kCurrentCapacityKey), 30);
    EXPECT_EQ(sourceState(sources[1]), "AC Power") << "charging runs on mains";
    EXPECT_EQ(integer(sources[1], kCurrentCapacityKey), 80);
    // BAT2 is "Full": like "Charging" it counts as running on mains, and its bad capacity does not
    // remove the whole source.
    EXPECT_EQ(sourceState(sources[2]), "AC Power");
    EXPECT_FALSE(sources[2].contains(kCurrentCapacityKey)) << "an unreadable capacity is left out";
}

TEST(BacklightRegistry, OneServicePerBacklightInNameOrderWithItsBrightnessParameters) {
    FakeSysfs sysfs;
    EXPECT_TRUE(BacklightRegistry(sysfs.root()).matchingServices().empty());
    sysfs.backlight("intel_backlight", 750, 1000);
    sysfs.backlight("acpi_video0", 3, std::nullopt);
    const auto services = BacklightRegistry(sysfs.root()).matchingServices();
    ASSERT_EQ(services.size(), 2u);
    // Goes through two nested dictionaries, from the service to its display parameters and on to
    // the brightness entry, and returns a copy of the innermost one.
    const auto brightness = [&](std::size_t i) {
        const auto* parameters = services[i].find(kDisplayParametersKey)->dictionary();
        return *parameters->find(kBrightnessParameterKey)->dictionary();
    };
    // acpi_video0 sorts before intel_backlight, so index 0 is the device that was written second.
    EXPECT_EQ(integer(brightness(0), "value"), 3);
    // No file holds a minimum; the registry itself supplies 0.
    EXPECT_EQ(integer(brightness(0), "min"), 0);
    EXPECT_FALSE(brightness(0).contains("max")) << "an unreadable maximum is left out";
    EXPECT_EQ(integer(brightness(1), "value"), 750);
    EXPECT_EQ(integer(brightness(1), "max"), 1000);
}

TEST(ThermalZones, TheHottestZoneAgainstItsPressureTripsDecides) {
    // One trip of each type in rising order. "active" has the lowest temperature, so a reading
    // between 40000 and 80000 shows that it does not raise the state.
    const std::vector<std::pair<std::string, long>> trips = {
        {"active", 40000}, {"passive", 80000}, {"hot", 90000}, {"critical", 100000}};
    struct Case {
        const char* what;
        std::vector<long> temperatures;
        ThermalState expected;
    };
    // Most cases sit on or next to a limit: 79999 is still nominal while 80000 is fair, so
    // reaching a trip is enough. 90500 lies between hot at 90000 and critical at 100000, which
    // makes it serious.
    const Case cases[] = {
        {"no zones", {}, ThermalState::nominal},
        {"above an active trip only", {79999}, ThermalState::nominal},
        {"at the passive trip", {80000}, ThermalState::fair},
        {"at the hot trip", {90500}, ThermalState::serious},
        {"at the critical trip", {100000}, ThermalState::critical},
        {"a cool zone and a hot one", {30000, 91000}, ThermalState::serious},
    };
    for (const auto& c : cases) {
        // A new tree for each case, so no zone from an earlier case is left to affect the result.
        FakeSysfs sysfs;
        for (std::size_t i = 0; i < c.temperatures.size(); ++i) {
            sysfs.thermalZone(static_cast<int>(i), c.temperatures[i], trips);
        }
        EXPECT_EQ(ThermalZones(sysfs.root()).thermalState(), c.expected) << c.what;
    }

    FakeSysfs odd;
    // If these trips counted, 50000 would be above both and the state would be critical. A passive
    // trip at -274000 lies below absolute zero, and a critical trip at 0 is likewise taken as
    // disabled.
    odd.thermalZone(0, 50000, {{"passive", -274000}, {"critical", 0}});
    odd.thermalZone(1, 120000, {{"critical", 100000}});
    // Overwrites a reading of 120000, which was above the zone's critical trip at 100000, so that
    // trip must not count without a number to compare.
    odd.set("class/thermal/thermal_zone1/temp", "unreadable");
    // A cooling device sits in the same class folder but is not a zone, and must be passed over.
    odd.set("class/thermal/cooling_device0/cur_state", "3");
    EXPECT_EQ(ThermalZones(odd.root()).thermalState(), ThermalState::nominal)
        << "disabled trips and a zone without a temperature count for nothing";
}

TEST(ThermalZones, ChangesAreNoticedByPollingAndReportedOnlyWhenTheStateMoves) {
    FakeSysfs sysfs;
    sysfs.thermalZone(0, 50000, {{"passive", 80000}, {"critical", 100000}});
    auto clock = std::make_shared<dispatch::ManualClock>();
    dispatch::DispatchQueue queue("test.thermal", clock);
    int changes = 0;
    // The ThermalZones object is a temporary that is gone after this statement, so the observation
    // has to carry what its polling needs.
    auto observation = ThermalZones(sysfs.root()).observeChanges(queue, [&] { ++changes; });

    sysfs.zoneTemperature(0, 60000);
    // Three whole intervals end exactly on a poll, so the next poll is one full interval away. The
    // check 1 ns before it depends on that.
    clock->advance(ThermalZones::kPollInterval * 3);
    EXPECT_EQ(changes, 0) << "warmer but still nominal";
    sysfs.zoneTemperature(0, 85000);
    clock->advance(ThermalZones::kPollInterval - 1ns);
    EXPECT_EQ(changes, 0) << "not before the next poll";
    clock->advance(1ns);
    // 85000 is past the passive trip at 80000, so the state moves from nominal to fair.
    EXPECT_EQ(changes, 1);
    clock->advance(ThermalZones::kPollInterval * 4);
    EXPECT_EQ(changes, 1) << "the same state again is no change";
    sysfs.zoneTemperature(0, 50000);
    clock->advance(ThermalZones::kPollInterval);
    // Cooling back to nominal is reported as well, not only a rise.
    EXPECT_EQ(changes, 2);

    observation.cancel();
    // Above the critical trip, so a poll that was still running would certainly report a change.
    sysfs.zoneTemperature(0, 101000);
    clock->advance(ThermalZones::kPollInterval * 2);
    EXPECT_EQ(changes, 2);
    // Cancelling must also take the next poll off the clock, not just silence the callback.
    EXPECT_EQ(clock->pendingCallCount(), 0u);
}

}  // namespace
}  // namespace orvane::platform::power
