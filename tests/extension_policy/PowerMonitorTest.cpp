// The power monitor over fake sysfs trees, its polls on the manual clock.

#include "AurivexExtension/PowerMonitor.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AurivexExtension/Logging.h"
#include "platform/dispatch/ManualClock.h"
#include "tests/extension_library/LogMessages.h"
#include "tests/fixtures/TemporaryFolder.h"
#include "tests/power/FakeSysfs.h"

namespace orvane::ext {
namespace {

using namespace std::chrono_literals;
using platform::power::ThermalState;
using platform::power::ThermalZones;

// Checks what PowerMonitor reads from a sysfs tree, when it publishes a new state and what it
// logs. Tests rewrite the fake files, move the manual clock to the next poll and then look at the
// current state, the buffered stream or the log. Starting takes a first reading at once; later
// edits to the files stay unseen until a poll falls due.
const std::vector<std::pair<std::string, long>> kTrips = {{"passive", 80000}, {"hot", 90000}, {"critical", 100000}};

// The monitor is declared last because it is built from the tree, the queue and the log, and must
// be destroyed before them.
class PowerMonitorTest : public ::testing::Test {
protected:
    std::vector<std::string> messages() const { return testing::logMessages(log.logURL()); }
    // Everything the receiver has buffered so far.
    static std::vector<PowerState> drain(PowerMonitor::StateStream::Receiver& receiver) {
        // Stops at the first empty tryNext, so it does not wait for more, and it uses up what it
        // returns: a second drain shows only later states.
        std::vector<PowerState> states;
        while (auto state = receiver.tryNext()) states.push_back(*state);
        return states;
    }

    test::FakeSysfs sysfs;
    test::TemporaryFolder documents;
    ExtensionLog log{documents.path()};
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::DispatchQueue queue{"test.power", clock};
    PowerMonitor monitor{sysfs.root(), queue, log};
};

TEST_F(PowerMonitorTest, AMachineWithoutBatteryOrBacklightKeepsTheFallbacksForEver) {
    sysfs.powerSupply("AC", "Mains", std::nullopt, std::nullopt);
    // Subscribed before the start, so a state published by the start itself would show up as a
    // second entry.
    auto early = monitor.stateChanges();
    monitor.startMonitoring();
    // The second start must do nothing; otherwise the log would hold another "Started" line.
    monitor.startMonitoring();
    clock->advance(10min);
    EXPECT_EQ(monitor.state(), PowerState{});
    EXPECT_EQ(drain(early), std::vector<PowerState>{PowerState{}}) << "only the state at subscription";
    EXPECT_EQ(messages(), std::vector<std::string>{"[PowerMonitor] Started (thermal: 0)"});
}

TEST_F(PowerMonitorTest, BatteryReadingsArePolledEveryThirtySecondsAndPublishedOnlyWhenTheyChange) {
    sysfs.battery("BAT0", "Discharging", 50);
    // Would give a level of 5 and no battery use if it were picked; BAT0 comes first by name and
    // wins.
    sysfs.battery("BAT1", "Charging", 5);
    monitor.startMonitoring();
    EXPECT_TRUE(monitor.state().isOnBattery) << "only the first source in name order counts";
    EXPECT_EQ(monitor.state().batteryLevel, 50);

    auto receiver = monitor.stateChanges();
    EXPECT_EQ(drain(receiver), std::vector<PowerState>{monitor.state()}) << "a new subscriber hears the state first";

    sysfs.battery("BAT0", "Discharging", 15);
    // 29 seconds and then one more place the poll at exactly 30.
    clock->advance(29s);
    EXPECT_TRUE(drain(receiver).empty()) << "not before the poll";
    clock->advance(1s);
    const auto changed = drain(receiver);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].batteryLevel, 15);

    // Three polls pass here, all reading 15 again.
    clock->advance(90s);
    EXPECT_TRUE(drain(receiver).empty()) << "polls that read the same publish nothing";

    sysfs.battery("BAT0", "Full", 100);
    clock->advance(30s);
    const auto mains = drain(receiver);
    ASSERT_EQ(mains.size(), 1u);
    EXPECT_FALSE(mains[0].isOnBattery);
    // The first battery line comes before "Started" because the start reads the battery first. The
    // three lines stand for 50, 15 and Full. This shouldPause is not the playback policy: 15 on
    // battery logs true, yet derivePlaybackPolicy gives minimal for it.
    EXPECT_EQ(messages(), (std::vector<std::string>{"[PowerMonitor] Battery → shouldPause: false",
                                                    "[PowerMonitor] Started (thermal: 0)",
                                                    "[PowerMonitor] Battery → shouldPause: true",
                                                    "[PowerMonitor] Battery → shouldPause: false"}));
}

TEST_F(PowerMonitorTest, BrightnessComesFromTheFirstBacklightWithARange) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::optional<long>, std::optional<long>>> backlights;  // brightness, max
        float expected;
        const char* logged;  // nothing when the brightness stays 1.0
    };
    // A maximum of 0 or none at all leaves no range to divide by, so that backlight is passed
    // over: {0, 0} then {3, 4} gives 3 / 4 = 0.75. With no usable one left, brightness stays at
    // 1.0 and nothing is logged for it.
    const Case cases[] = {
        {"three quarters", {{750, 1000}}, 0.75f, "[PowerMonitor] Brightness → 0.75, shouldPause: false"},
        {"dark", {{1, 100}}, 0.01f, "[PowerMonitor] Brightness → 0.01, shouldPause: true"},
        {"min equal to max is skipped", {{0, 0}, {3, 4}}, 0.75f, "[PowerMonitor] Brightness → 0.75, shouldPause: false"},
        {"only an empty range", {{0, 0}}, 1.0f, nullptr},
        {"no maximum", {{10, std::nullopt}}, 1.0f, nullptr},
        {"no backlight", {}, 1.0f, nullptr},
    };
    for (const auto& c : cases) {
        // Each case gets its own tree, log and monitor, so neither backlights nor log lines carry
        // over from the case before.
        test::FakeSysfs machine;
        for (std::size_t i = 0; i < c.backlights.size(); ++i) {
            machine.backlight("backlight" + std::to_string(i), c.backlights[i].first, c.backlights[i].second);
        }
        test::TemporaryFolder folder;
        ExtensionLog caseLog(folder.path());
        PowerMonitor caseMonitor(machine.root(), queue, caseLog);
        caseMonitor.startMonitoring();
        EXPECT_EQ(caseMonitor.state().displayBrightness, c.expected) << c.what;
        const auto lines = testing::logMessages(caseLog.logURL());
        if (c.logged) {
            // The brightness line is written during the start, ahead of "Started", so it is the
            // first one.
            EXPECT_EQ(lines.front(), c.logged) << c.what;
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{"[PowerMonitor] Started (thermal: 0)"}) << c.what;
        }
    }
}

TEST_F(PowerMonitorTest, ThermalChangesArePublishedAsTheZonesCrossTheirTrips) {
    // 91000 lies between hot at 90000 and critical at 100000, which makes the state serious,
    // logged as 2.
    sysfs.thermalZone(0, 91000, kTrips);
    monitor.startMonitoring();
    EXPECT_EQ(monitor.state().thermalState, ThermalState::serious);
    EXPECT_EQ(messages(), std::vector<std::string>{"[PowerMonitor] Started (thermal: 2)"});
    auto receiver = monitor.stateChanges();
    // Discards the state every new subscriber is given, so the checks below see changes only.
    drain(receiver);

    sysfs.zoneTemperature(0, 92000);
    clock->advance(ThermalZones::kPollInterval * 2);
    EXPECT_TRUE(drain(receiver).empty()) << "hotter within the same trip is no change";

    // Below hot but still above passive at 80000, so the state drops to fair and not to the lowest
    // level.
    sysfs.zoneTemperature(0, 81000);
    clock->advance(ThermalZones::kPollInterval);
    const auto cooler = drain(receiver);
    ASSERT_EQ(cooler.size(), 1u);
    EXPECT_EQ(cooler[0].thermalState, ThermalState::fair);

    // Exactly on the critical trip: reaching the temperature is enough, it need not be exceeded.
    sysfs.zoneTemperature(0, 100000);
    clock->advance(ThermalZones::kPollInterval);
    EXPECT_EQ(monitor.state().thermalState, ThermalState::critical);
    EXPECT_EQ(messages(), (std::vector<std::string>{"[PowerMonitor] Started (thermal: 2)",
                                                    "[PowerMonitor] Thermal → shouldPause: false",
                                                    "[PowerMonitor] Thermal → shouldPause: true"}));
}

TEST_F(PowerMonitorTest, AQueueSubscriberHearsEveryStateInOrderUntilItsSubscriptionEnds) {
    sysfs.battery("BAT0", "Discharging", 40);
    monitor.startMonitoring();
    std::vector<int> levels;
    // The handler runs on the given queue, here the monitor's own, and first gets the current
    // state, which puts the 40 at the front of the list.
    auto subscription = monitor.stateChanges(queue, [&](const PowerState& state) {
        EXPECT_TRUE(queue.isCurrent());
        levels.push_back(state.batteryLevel);
    });
    // The repeated 38 is polled but not published, so four readings add three levels.
    for (int level : {39, 38, 38, 37}) {
        sysfs.battery("BAT0", "Discharging", level);
        clock->advance(30s);
    }
    EXPECT_EQ(levels, (std::vector<int>{40, 39, 38, 37}));
    // The reading of 36 after this is a real change, so a handler that was still attached would
    // add a fifth level.
    subscription.cancel();
    sysfs.battery("BAT0", "Discharging", 36);
    clock->advance(30s);
    EXPECT_EQ(levels.size(), 4u);
}

}  // namespace
}  // namespace orvane::ext
