#pragma once
// The machine's thermal pressure, from the thermal zones' temperatures against their trip
// points: at or above a passive trip the state is fair, a hot trip serious, a critical trip
// critical; the hottest zone decides. Active trips only switch fans on and say nothing
// about pressure. Linux posts no notification when this changes, so changes are noticed
// by polling the zones.

#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/TimerSource.h"

namespace orvane::platform::power {

// The process thermal state's scale, with its integer values.
enum class ThermalState : int { nominal = 0, fair = 1, serious = 2, critical = 3 };

// Ends its polling when cancelled or destroyed.
class ThermalStateObservation {
public:
    ThermalStateObservation() = default;
    explicit ThermalStateObservation(dispatch::TimerSource timer) : timer_(std::move(timer)) {}
    ThermalStateObservation(ThermalStateObservation&& other) noexcept : timer_(std::move(other.timer_)) {
        other.timer_ = {};
    }
    ThermalStateObservation& operator=(ThermalStateObservation&& other) noexcept;
    ThermalStateObservation(const ThermalStateObservation&) = delete;
    ThermalStateObservation& operator=(const ThermalStateObservation&) = delete;
    ~ThermalStateObservation() { cancel(); }

    void cancel() { timer_.cancel(); }

private:
    dispatch::TimerSource timer_;
};

class ThermalZones {
public:
    // Often enough that a machine heating up is answered within seconds; a poll reads a few
    // small files.
    static constexpr std::chrono::seconds kPollInterval{5};

    // `sysfsRoot` is the folder holding class/thermal (/sys on a real machine).
    explicit ThermalZones(std::filesystem::path sysfsRoot);

    // Read afresh on every call; nominal without zones. A zone whose temperature cannot be
    // read counts for nothing, and so does a trip point at or below 0 °C: the kernel reports
    // a disabled trip with an invalid, negative temperature.
    ThermalState thermalState() const;

    // Polls every kPollInterval on `queue` and calls `onChange` there whenever the state
    // differs from the previous poll's (the first poll compares with the state at this call).
    [[nodiscard]] ThermalStateObservation observeChanges(const dispatch::DispatchQueue& queue,
                                                         std::function<void()> onChange) const;

private:
    std::filesystem::path sysfsRoot_;
};

}  // namespace orvane::platform::power
