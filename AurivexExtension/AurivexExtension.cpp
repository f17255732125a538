/*
 * Turns system events into playback policy for the renderers. Construction loads the framework
 * first; only when that succeeds does it scan the library and register observers. Lock, unlock,
 * sleep and wake arrive by name on the notifier, hop to the main queue, record a flag in the
 * shared registry and then either recompute the policy or pause everything. Power-state changes
 * take their own path, using the state handed to them.
 */
#include "AurivexExtension/AurivexExtension.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/RuntimeHelpers.h"
#include "AurivexExtension/VideoLibrary.h"
#include "AurivexExtension/WallpaperPrefs.h"
#include "AurivexExtension/WallpaperState.h"
#include "platform/system/Settings.h"

namespace orvane::ext {

using namespace std::chrono_literals;
namespace notify = platform::notify;

AurivexExtension::Services AurivexExtension::Services::shared() {
    return Services{
        .registry = WallpaperState::shared(),
        .prefs = WallpaperPrefs::shared(),
        .power = PowerMonitor::shared(),
        .library = VideoLibrary::shared(),
        .notifier = notify::DarwinNotifications::shared(),
        .desktopSignals = {},
        .mainQueue = platform::dispatch::DispatchQueue::main(),
        .delivery = deliverPolicy,
    };
}

// The constructors delegate in a chain: this one supplies the path, the next the shared services,
// and the last does the work.
AurivexExtension::AurivexExtension() : AurivexExtension(platform::settings::wallpaperKitPath()) {}

AurivexExtension::AurivexExtension(const std::filesystem::path& frameworkPath)
    : AurivexExtension(frameworkPath, Services::shared()) {}

AurivexExtension::AurivexExtension(const std::filesystem::path& frameworkPath, Services services)
    : services_(std::move(services)) {
    const std::string prefix = "INIT (PID: " + std::to_string(::getpid()) + ") — ";
    auto loaded = platform::wallpaperkit::WallpaperKitFramework::load(frameworkPath);
    if (!loaded) {
        extensionLog(prefix + "dlopen failed: " + loaded.error().message);
        // Returning here leaves framework_ empty, so frameworkLoaded() answers false, and neither
        // the scan nor an observer is started.
        return;
    }
    framework_.emplace(std::move(loaded).value());
    // The lookup captures its own copy of the framework object, so it does not depend on this
    // object's member.
    installHostClassLookup([framework = *framework_](std::string_view name) { return framework.lookUpClass(name); });
    extensionLog(prefix + "WallpaperExtensionKit loaded");

    verifyRuntimeLayout();
    services_.library.scan();
    startObservers();
}

void AurivexExtension::startObservers() {
    // Unlike the lock and sleep handlers, this one does not hop to the main queue: the scan runs
    // wherever the notifier delivers.
    libraryChanged_ = services_.notifier.observe(kLibraryChangedNotification, [this](std::string_view) {
        services_.library.scan();
        extensionLog("[Extension] Library changed notification received, re-scanned");
    });
    // These observers are registered before SessionSignals is created below, so a signal it passes
    // on at once already finds its handlers.
    observeDisplaySleepWake();
    observeScreenLockState();
    // The desktop's own lock and sleep signals reach the same handlers as posts of the names.
    desktopSignals_ = std::make_unique<notify::SessionSignals>(
        services_.desktopSignals,
        [&notifier = services_.notifier](std::string_view name) { notifier.deliverWithinProcess(name); });
    services_.prefs.observeChanges();
    services_.power.startMonitoring();
    startPowerStateLoop();
}

notify::NotificationObservation AurivexExtension::observeOnMainQueue(const char* name,
                                                                     void (AurivexExtension::*handler)()) {
    // The callback itself only queues the member call. Flag changes and the recomputation that
    // follows therefore happen together on the main queue, whatever thread delivered the name.
    return services_.notifier.observe(name, [this, handler](std::string_view) {
        services_.mainQueue.async([this, handler] { (this->*handler)(); });
    });
}

void AurivexExtension::observeScreenLockState() {
    screenLocked_ = observeOnMainQueue(notify::kScreenIsLockedNotification, &AurivexExtension::screenLocked);
    screenUnlocked_ = observeOnMainQueue(notify::kScreenIsUnlockedNotification, &AurivexExtension::screenUnlocked);
}

void AurivexExtension::observeDisplaySleepWake() {
    displaysAsleep_ = observeOnMainQueue(notify::kScreensDidSleepNotification, &AurivexExtension::displaysAsleep);
    displaysAwake_ = observeOnMainQueue(notify::kScreensDidWakeNotification, &AurivexExtension::displaysAwake);
}

void AurivexExtension::startPowerStateLoop() {
    powerStates_ = services_.power.stateChanges(services_.mainQueue,
                                                [this](const PowerState& state) { applyPowerState(state); });
}

// Uses the state delivered with the change instead of asking the power monitor again, so each
// change is applied with its own values.
void AurivexExtension::applyPowerState(const PowerState& state) {
    // The mode as recorded: a locked screen is not read as "locked" here.
    const PolicyInputs inputs = currentPolicyInputs(services_.registry, services_.prefs.preferences(), state);
    applyPolicyToRenderers(services_.registry, inputs, false, services_.delivery);
}

void AurivexExtension::recomputeAndApplyPolicy() {
    PolicyInputs inputs =
        currentPolicyInputs(services_.registry, services_.prefs.preferences(), services_.power.state());
    // Overrides the local inputs only; the mode recorded in the registry stays and counts again
    // after unlocking.
    if (services_.registry.isScreenLocked()) inputs.presentationMode = "locked";
    applyPolicyToRenderers(services_.registry, inputs, false, services_.delivery);
}

void AurivexExtension::screenLocked() {
    // The flag must be set before recomputing, because recomputeAndApplyPolicy reads it back from
    // the registry to choose the "locked" mode.
    services_.registry.setScreenLocked(true);
    recomputeAndApplyPolicy();
    extensionLog("[Extension] Screen locked");
}

void AurivexExtension::screenUnlocked() {
    services_.registry.setScreenLocked(false);
    recomputeAndApplyPolicy();
    extensionLog("[Extension] Screen unlocked — recomputed policy");
}

void AurivexExtension::displaysAsleep() {
    services_.registry.setDisplayAsleep(true);
    // Pauses directly, without deriving a policy; displaysAwake does the recomputation that can
    // let renderers play again.
    pauseAllRenderers(services_.registry, services_.delivery);
    extensionLog("[Extension] Displays asleep — paused all renderers");
}

void AurivexExtension::displaysAwake() {
    services_.registry.setDisplayAsleep(false);
    // Displays can wake while the screen is still locked. After lock, sleep and wake, this pass
    // still uses "locked", and only screenUnlocked brings the recorded mode back.
    recomputeAndApplyPolicy();
    extensionLog(std::string("[Extension] Displays awake — recomputed policy (locked: ") +
                 (services_.registry.isScreenLocked() ? "true" : "false") + ")");
    // Displays report awake before everything behind them is; a second pass a moment later
    // catches what changed meanwhile.
    services_.mainQueue.asyncAfter(1s, [this] { recomputeAndApplyPolicy(); });
}

}  // namespace orvane::ext
