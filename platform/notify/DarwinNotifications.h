#pragma once
// System-wide notifications that carry only a name, on the D-Bus session bus.
//
// A post is the signal Posted(s name) of interface "com.quorlane.orvane.Notify" at path
// "/com/quorlane/orvane/Notify"; any program can post one with gdbus emit or dbus-send.
// Each observed name has its own arg0 match rule, so a process only receives the names it
// observes. A process that observes a name it posts receives its own post once, through
// the bus like everyone else. Without a reachable bus the notifier says so once on stderr
// and delivers its posts within the process only.
//
// Callbacks run on the notifier's delivery thread, one at a time, in arrival order.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform::notify {

inline constexpr const char* kNotifyInterface = "com.quorlane.orvane.Notify";
inline constexpr const char* kNotifyPath = "/com/quorlane/orvane/Notify";
inline constexpr const char* kNotifyMember = "Posted";

class NotifierCore;

// Ends its observation when cancelled or destroyed. Once cancel() has returned, the callback
// is not running and never runs again (cancelling from inside the callback itself is allowed).
class NotificationObservation {
public:
    NotificationObservation() = default;
    NotificationObservation(NotificationObservation&&) noexcept;
    NotificationObservation& operator=(NotificationObservation&&) noexcept;
    NotificationObservation(const NotificationObservation&) = delete;
    NotificationObservation& operator=(const NotificationObservation&) = delete;
    ~NotificationObservation();

    void cancel();
    bool active() const;

    // Opaque; defined by the notifier.
    struct Record;

private:
    friend class DarwinNotifications;
    NotificationObservation(std::weak_ptr<NotifierCore> core, std::shared_ptr<Record> record);

    std::weak_ptr<NotifierCore> core_;
    std::shared_ptr<Record> record_;
};

class DarwinNotifications {
public:
    using Callback = std::function<void(std::string_view name)>;

    struct Options {
        // A D-Bus address such as "unix:path=/run/user/1000/bus"; nothing means the user's
        // session bus ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus).
        std::optional<std::string> busAddress;
    };

    // The process-wide notifier, connected on first use.
    static DarwinNotifications& shared();

    DarwinNotifications();
    explicit DarwinNotifications(Options options);
    ~DarwinNotifications();
    DarwinNotifications(const DarwinNotifications&) = delete;
    DarwinNotifications& operator=(const DarwinNotifications&) = delete;

    // Sends at once; returns after the signal has been written to the bus.
    void post(std::string_view name);
    // Hands the name to this process's observers only, as if it had arrived from the bus;
    // for announcements that reach the process by another way (the desktop's own signals).
    void deliverWithinProcess(std::string_view name);

    // The match rule is in place on the bus when this returns, so a post made afterwards by
    // any process is delivered.
    [[nodiscard]] NotificationObservation observe(std::string name, Callback callback);

    // False when posts stay within this process (no bus, or the bus connection was lost).
    bool connectedToBus() const;
    // Whether this process has already said on stderr that it has no bus.
    static bool missingBusReported();

private:
    std::shared_ptr<NotifierCore> core_;
};

}  // namespace orvane::platform::notify
