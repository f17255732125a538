#pragma once
// The desktop's own lock and sleep signals, translated into the names under which the
// system announces them:
//
//   org.freedesktop.ScreenSaver ActiveChanged(true|false), session bus
//       → "com.apple.screenIsLocked" | "com.apple.screenIsUnlocked"
//   org.freedesktop.login1.Session Lock | Unlock of this user's session, system bus
//       → "com.apple.screenIsLocked" | "com.apple.screenIsUnlocked"
//   org.freedesktop.login1.Manager PrepareForSleep(true|false), system bus
//       → "NSWorkspaceScreensDidSleepNotification" | "NSWorkspaceScreensDidWakeNotification"
//
// Only signals sent by the owner of the service's well-known name count, so another client
// of the bus cannot lock or wake us by sending look-alike signals. A desktop that reports
// one lock through both services is heard once: only changes of the lock state and of the
// sleep state are passed on, starting from unlocked and awake.
//
// A bus that cannot be reached is said once on stderr and left out; the other one still
// works. Callbacks run on the adapter's own thread, one at a time.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform::notify {

inline constexpr const char* kScreenIsLockedNotification = "com.apple.screenIsLocked";
inline constexpr const char* kScreenIsUnlockedNotification = "com.apple.screenIsUnlocked";
inline constexpr const char* kScreensDidSleepNotification = "NSWorkspaceScreensDidSleepNotification";
inline constexpr const char* kScreensDidWakeNotification = "NSWorkspaceScreensDidWakeNotification";

class SessionSignals {
public:
    using Callback = std::function<void(std::string_view notificationName)>;

    struct Options {
        // D-Bus addresses; nothing means the user's session bus and the system bus.
        std::optional<std::string> sessionBusAddress;
        std::optional<std::string> systemBusAddress;
        // The login manager's session whose Lock and Unlock count; nothing means
        // $XDG_SESSION_ID, else the session of this process, else the user's graphical
        // session. Without any, session locks are not observed (another user's lock must
        // not pause this user's wallpaper).
        std::optional<std::string> sessionID;
    };

    // The matches are in place on both buses when this returns.
    SessionSignals(Options options, Callback callback);
    ~SessionSignals();
    SessionSignals(const SessionSignals&) = delete;
    SessionSignals& operator=(const SessionSignals&) = delete;

    bool observesSessionBus() const;
    bool observesSystemBus() const;
    // The object path of the observed login session, if one was found.
    const std::optional<std::string>& sessionPath() const;

    struct Loop;

private:
    std::unique_ptr<Loop> loop_;
};

}  // namespace orvane::platform::notify
