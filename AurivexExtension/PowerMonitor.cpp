/*
 * Keeps one PowerState up to date from thermal notifications and a repeating poll of battery and
 * backlight, and broadcasts it when it changes. Every reading is taken first and then written
 * through Core::update, which compares, stores and publishes under one lock. The public class is a
 * thin shell around a shared Core, which the callbacks reach through weak pointers so that they do
 * not keep it alive. Constructing a monitor reads nothing; until startMonitoring() is called,
 * state() and the subscriptions show the default state.
 */
#include "AurivexExtension/PowerMonitor.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <mutex>
#include <string>

#include "AurivexExtension/Logging.h"
#include "platform/power/BacklightRegistry.h"
#include "platform/power/BackgroundActivityScheduler.h"
#include "platform/power/PowerSources.h"
#include "platform/power/ThermalZones.h"
#include "platform/system/Settings.h"

namespace orvane::ext {
namespace {

using namespace std::chrono_literals;
using platform::power::BackgroundActivityScheduler;
using platform::power::ThermalState;

const char* text(bool value) { return value ? "true" : "false"; }

// The shortest decimal that reads back as the same float, always with a digit after the
// point ("1.0", "0.75").
std::string formatBrightness(float value) {
    char buffer[64];
    // Fixed notation of the largest finite float takes 39 digits, so the buffer has room to spare.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return std::to_string(value);
    std::string written(buffer, end);
    // The shortest form of 1.0 is "1", which gets the suffix; the finite test keeps it off "inf"
    // and "nan".
    if (std::isfinite(value) && written.find('.') == std::string::npos) written += ".0";
    return written;
}

// A missing key, a value that is not an integer and an integer flagged isUnsigned all give
// nothing, so callers need just one fallback for unusable data.
std::optional<std::int64_t> integerValue(const plist::Dictionary& parent, std::string_view key) {
    const auto* value = parent.find(key);
    if (!value || !value->integer() || value->integer()->isUnsigned) return std::nullopt;
    return value->integer()->signedValue();
}

}  // namespace

// Broader than the paused rules of derivePlaybackPolicy: serious heat, or 15 percent on battery,
// answers true here while the policy only asks for minimal. A log line with "shouldPause: true"
// can therefore go with a renderer that is still playing.
bool powerStateSuggestsPause(const PowerState& state) {
    return state.thermalState == ThermalState::serious || state.thermalState == ThermalState::critical ||
           state.displayBrightness < 0.05f || (state.isOnBattery && state.batteryLevel < 20);
}

struct PowerMonitor::Core : std::enable_shared_from_this<Core> {
    Core(std::filesystem::path sysfsRoot, platform::dispatch::DispatchQueue q, ExtensionLog& l)
        : thermal(sysfsRoot), powerSources(sysfsRoot), backlights(sysfsRoot), queue(std::move(q)), log(l) {}

    // Writes the fields under the lock and, when anything changed, publishes the new state
    // before the lock is released. Answers the new state when it changed.
    template <typename Change>
    std::optional<PowerState> update(Change&& change) {
        // The mutex is not recursive, so `change` must not call update() or PowerMonitor::state();
        // it should only assign fields.
        std::lock_guard guard(stateLock);
        const PowerState old = state;
        change(state);
        // Compares the whole state, so repeated polls that read 80 percent on mains publish and
        // log nothing after the first.
        if (state == old) return std::nullopt;
        stream.publish(state);
        return state;
    }

    void handleThermalChange() {
        // The notification carries no value, so the state is read afresh, and before update()
        // takes the lock, which keeps the sensor read out of the locked section.
        const ThermalState now = thermal.thermalState();
        if (auto changed = update([&](PowerState& s) { s.thermalState = now; })) {
            log.write(std::string("[PowerMonitor] Thermal → shouldPause: ") + text(powerStateSuggestsPause(*changed)));
        }
    }

    void updateBatteryState() {
        const auto sources = powerSources.copyPowerSourceDescriptions();
        // Without a power source (a desktop machine) the fallbacks stay: on mains, 100 percent.
        if (sources.empty()) return;
        // Only the first source counts; any further ones are ignored.
        const plist::Dictionary& first = sources.front();
        const auto* sourceState = first.find(platform::power::kPowerSourceStateKey);
        // A missing or non-string source state counts as mains.
        const bool onBattery = sourceState && sourceState->string() &&
                               *sourceState->string() == platform::power::kBatteryPowerValue;
        // Without a readable capacity the level is 100, so neither battery threshold is met.
        int level = 100;
        if (const auto capacity = integerValue(first, platform::power::kCurrentCapacityKey)) {
            // Clamping prevents a narrowing wrap: 4294967301 would become 5 in a 32-bit int and
            // look like an almost empty battery.
            level = static_cast<int>(std::clamp<std::int64_t>(*capacity, INT_MIN, INT_MAX));
        }
        // Both fields change in one update, so no subscriber sees a new power source paired with
        // an old level.
        if (auto changed = update([&](PowerState& s) {
                s.isOnBattery = onBattery;
                s.batteryLevel = level;
            })) {
            log.write(std::string("[PowerMonitor] Battery → shouldPause: ") + text(powerStateSuggestsPause(*changed)));
        }
    }

    void updateBrightnessState() {
        // A machine with no readable backlight counts as fully bright; otherwise the policy's 0.05
        // brightness rule could pause it for good.
        const float brightness = readBuiltInBrightness().value_or(1.0f);
        if (auto changed = update([&](PowerState& s) { s.displayBrightness = brightness; })) {
            log.write("[PowerMonitor] Brightness → " + formatBrightness(brightness) +
                      ", shouldPause: " + text(powerStateSuggestsPause(*changed)));
        }
    }

    // The first backlight whose parameters hold value, min and max with min below max.
    std::optional<float> readBuiltInBrightness() const {
        for (const auto& service : backlights.matchingServices()) {
            const auto* parameters = service.childDictionary(platform::power::kDisplayParametersKey);
            const auto* brightness =
                parameters ? parameters->childDictionary(platform::power::kBrightnessParameterKey) : nullptr;
            if (!brightness) continue;
            const auto value = integerValue(*brightness, "value");
            const auto min = integerValue(*brightness, "min");
            const auto max = integerValue(*brightness, "max");
            // Requiring min below max rules out a division by zero. An unusable entry is skipped,
            // and the search goes on to the next backlight.
            if (!value || !min || !max || *min >= *max) continue;
            // With min 0, max 1000 and value 40 this gives 0.04, which is under the 0.05 limit at
            // which the policy pauses.
            return static_cast<float>(*value - *min) / static_cast<float>(*max - *min);
        }
        return std::nullopt;
    }

    void start() {
        {
            // The lock covers the flag alone, so a second caller returns at once, even while the
            // first is still taking its readings.
            std::lock_guard guard(startLock);
            if (started) return;
            started = true;
        }
        // A subscriber that came before the start must not keep the initial thermal state.
        const ThermalState initialThermal = thermal.thermalState();
        update([&](PowerState& s) { s.thermalState = initialThermal; });
        updateBatteryState();
        updateBrightnessState();

        // Core owns both the observation and the scheduler, so a strong pointer in their callbacks
        // would form a cycle and Core would never be freed.
        std::weak_ptr<Core> weak = weak_from_this();
        thermalObservation = thermal.observeChanges(queue, [weak] {
            if (auto self = weak.lock()) self->handleThermalChange();
        });

        scheduler = std::make_unique<BackgroundActivityScheduler>(kPowerCheckIdentifier, queue);
        scheduler->setInterval(30s);
        scheduler->setTolerance(15s);
        scheduler->setRepeats(true);
        scheduler->setQualityOfService(BackgroundActivityScheduler::QualityOfService::utility);
        scheduler->scheduleWithBlock([weak](const BackgroundActivityScheduler::CompletionHandler& done) {
            auto self = weak.lock();
            // Each path calls `done` exactly once, including this one, where Core is already gone.
            if (!self) return done(BackgroundActivityScheduler::Result::finished);
            // A deferred run takes neither reading, so the state stays as the last poll left it.
            if (self->scheduler->shouldDefer()) return done(BackgroundActivityScheduler::Result::deferred);
            self->updateBatteryState();
            self->updateBrightnessState();
            done(BackgroundActivityScheduler::Result::finished);
        });

        log.write("[PowerMonitor] Started (thermal: " + std::to_string(static_cast<int>(initialThermal)) + ")");
    }

    const platform::power::ThermalZones thermal;
    const platform::power::PowerSources powerSources;
    const platform::power::BacklightRegistry backlights;
    const platform::dispatch::DispatchQueue queue;
    ExtensionLog& log;

    mutable std::mutex stateLock;
    PowerState state;                  // guarded by stateLock
    // Starts from the same default as `state`. The two must match, because update() publishes
    // differences only and would never correct a stream that began elsewhere.
    StateStream stream{PowerState{}};  // published only under stateLock

    std::mutex startLock;
    bool started = false;  // guarded by startLock
    // Written once by start(), before the polls they drive can run.
    platform::power::ThermalStateObservation thermalObservation;
    // Null until start() has run, which the destructor has to allow for.
    std::unique_ptr<BackgroundActivityScheduler> scheduler;
};

// Creates the monitor on first use but does not start it; a caller still has to call
// startMonitoring().
PowerMonitor& PowerMonitor::shared() {
    // Never destroyed: polls may run until the very end of the process.
    static auto* instance = new PowerMonitor(platform::settings::sysfsRoot(),
                                             platform::dispatch::DispatchQueue(kPowerCheckIdentifier),
                                             ExtensionLog::shared());
    return *instance;
}

PowerMonitor::PowerMonitor(std::filesystem::path sysfsRoot, platform::dispatch::DispatchQueue queue,
                           ExtensionLog& log)
    : core_(std::make_shared<Core>(std::move(sysfsRoot), std::move(queue), log)) {}

// Stops both sources of callbacks before the monitor's reference to Core goes. A callback that has
// already locked its weak pointer holds Core until it returns.
PowerMonitor::~PowerMonitor() {
    core_->thermalObservation.cancel();
    if (core_->scheduler) core_->scheduler->invalidate();
}

void PowerMonitor::startMonitoring() { core_->start(); }

PowerState PowerMonitor::state() const {
    std::lock_guard guard(core_->stateLock);
    return core_->state;
}

PowerMonitor::StateStream::Receiver PowerMonitor::stateChanges() { return core_->stream.subscribe(); }

PowerMonitor::StateStream::Subscription PowerMonitor::stateChanges(const platform::dispatch::DispatchQueue& queue,
                                                                   std::function<void(const PowerState&)> onState) {
    return core_->stream.subscribe(queue, std::move(onState));
}

}  // namespace orvane::ext
