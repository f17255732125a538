#pragma once
// The process-wide watcher of the machine's condition: thermal pressure as it changes,
// battery and built-in display brightness polled about every 30 seconds. Every real change
// is published to the subscribers of stateChanges(); an update that leaves all five fields
// as they were publishes nothing.
//
// All polls run on the monitor's one serial queue, whose clock times them; each update
// writes the state and publishes it under the state lock, so subscribers receive the
// states in the order in which they were written.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "AurivexExtension/PowerState.h"
#include "platform/dispatch/BroadcastStream.h"
#include "platform/dispatch/DispatchQueue.h"

namespace orvane::ext {

class ExtensionLog;

class PowerMonitor {
public:
    using PowerState = ext::PowerState;
    using StateStream = platform::dispatch::BroadcastStream<PowerState>;

    // Identifies the battery and brightness poll to the background-activity scheduler.
    static constexpr const char* kPowerCheckIdentifier = "com.quorlane.orvane.wallpaper.powerCheck";

    // The machine under the sysfs root of the settings, polled on the system clock.
    static PowerMonitor& shared();

    // Reads the machine under `sysfsRoot`, polls on `queue` and logs to `log` (which must
    // outlive the monitor).
    PowerMonitor(std::filesystem::path sysfsRoot, platform::dispatch::DispatchQueue queue, ExtensionLog& log);
    ~PowerMonitor();
    PowerMonitor(const PowerMonitor&) = delete;
    PowerMonitor& operator=(const PowerMonitor&) = delete;

    // Reads everything once, then starts the thermal observer and the 30-second poll. Only
    // the first call does anything.
    void startMonitoring();

    // A copy of the latest state.
    PowerState state() const;

    // A new subscriber first receives the current state, then every changed state in order,
    // buffered without limit; ending the subscription removes it.
    StateStream::Receiver stateChanges();
    // The same, with `onState` run on `queue` once per state.
    [[nodiscard]] StateStream::Subscription stateChanges(const platform::dispatch::DispatchQueue& queue,
                                                         std::function<void(const PowerState&)> onState);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// Whether the state would pause playback on its own machine conditions; written in the
// monitor's log lines, it decides nothing.
bool powerStateSuggestsPause(const PowerState& state);

}  // namespace orvane::ext
