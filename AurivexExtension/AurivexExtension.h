#pragma once
// The extension's principal object, made once on the main thread before any connection is
// accepted: it loads the host's framework, checks it, scans the video library and starts
// the background observers (library changes, screen lock, display sleep, preference
// changes), the power monitor and the main-thread loop that gives every renderer a new
// policy on each power-state change. Without the framework it stops after saying so;
// connections are still accepted and the requests that need host classes fail by their
// own rules.
//
// Screen lock and display sleep arrive under the system's names on the notification bus,
// posted by any program or translated from the desktop's own signals; their handlers and
// the power-state loop run on the main queue.

#include <filesystem>
#include <memory>
#include <optional>

#include "AurivexExtension/PolicyApplication.h"
#include "AurivexExtension/PowerMonitor.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/DarwinNotifications.h"
#include "platform/notify/SessionSignals.h"
#include "platform/wallpaperkit/WallpaperKitFramework.h"

namespace orvane::ext {

class VideoLibrary;
class WallpaperPrefs;
class WallpaperState;

class AurivexExtension {
public:
    // What the extension works with; the process uses the shared instances.
    struct Services {
        WallpaperState& registry;
        WallpaperPrefs& prefs;
        PowerMonitor& power;
        VideoLibrary& library;
        platform::notify::DarwinNotifications& notifier;
        platform::notify::SessionSignals::Options desktopSignals;
        // The main thread's queue: the lock and sleep handlers, the delayed recomputation
        // and the power-state loop run here.
        platform::dispatch::DispatchQueue mainQueue;
        PolicyDelivery delivery = deliverPolicy;

        static Services shared();
    };

    // Loads the framework named by the platform settings (the stand-in of the private
    // framework's system path).
    AurivexExtension();
    explicit AurivexExtension(const std::filesystem::path& frameworkPath);
    // The services must outlive the object, and work it queued on the main queue must have
    // run or been dropped before it goes.
    AurivexExtension(const std::filesystem::path& frameworkPath, Services services);
    AurivexExtension(const AurivexExtension&) = delete;
    AurivexExtension& operator=(const AurivexExtension&) = delete;

    bool frameworkLoaded() const { return framework_.has_value(); }

    // Derives one set of inputs, with the mode "locked" while the screen is locked, and
    // gives every renderer its display's policy without a ramp. Any thread.
    void recomputeAndApplyPolicy();

private:
    void startObservers();
    void observeScreenLockState();
    void observeDisplaySleepWake();
    void startPowerStateLoop();
    // Runs `handler` on the main queue for each arrival of `name`.
    platform::notify::NotificationObservation observeOnMainQueue(const char* name, void (AurivexExtension::*handler)());

    void screenLocked();
    void screenUnlocked();
    void displaysAsleep();
    void displaysAwake();
    void applyPowerState(const PowerState& state);

    Services services_;
    std::optional<platform::wallpaperkit::WallpaperKitFramework> framework_;
    // Never cancelled in the process: the extension lives as long as it does.
    platform::notify::NotificationObservation libraryChanged_;
    platform::notify::NotificationObservation screenLocked_;
    platform::notify::NotificationObservation screenUnlocked_;
    platform::notify::NotificationObservation displaysAsleep_;
    platform::notify::NotificationObservation displaysAwake_;
    std::unique_ptr<platform::notify::SessionSignals> desktopSignals_;
    PowerMonitor::StateStream::Subscription powerStates_;
};

}  // namespace orvane::ext
