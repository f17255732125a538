/*
 * Wraps one sd-bus connection for sending Posted signals and receiving those that match installed
 * rules. An incoming signal travels from process() through onPostedSignal() to received(), which
 * drops repeats and passes the name to the receiver. The owner drives it by polling fd() for
 * pollEvents() until deadline(), then calling process(). Nothing here locks, so calls must be
 * serialised from outside, as NotifierCore does with its bus mutex.
 */
#include "platform/notify/NotificationBus.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <cerrno>

#include "platform/notify/BusConnection.h"
#include "platform/notify/DarwinNotifications.h"

namespace orvane::platform::notify {
namespace {

// The slot's user data is the bus, which outlives every slot.
int onPostedSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    static_cast<NotificationBus*>(userdata)->received(message);
    return 0;
}

}  // namespace

Result<std::unique_ptr<NotificationBus>> NotificationBus::connect(const std::optional<std::string>& address,
                                                                  Receiver receiver) {
    auto bus = openBus(BusKind::session, address);
    if (!bus) return bus.error();
    return std::unique_ptr<NotificationBus>(new NotificationBus(*bus, std::move(receiver)));
}

NotificationBus::NotificationBus(sd_bus* bus, Receiver receiver) : bus_(bus), receiver_(std::move(receiver)) {}

// The slots are released before the connection they belong to; closing then flushes what is still
// queued.
NotificationBus::~NotificationBus() {
    for (auto& [name, slot] : matches_) sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus_);
}

Result<void> NotificationBus::post(std::string_view name) {
    // sd-bus needs a terminated string, which a string_view does not promise.
    const std::string text(name);
    int r = sd_bus_emit_signal(bus_, kNotifyPath, kNotifyInterface, kNotifyMember, "s", text.c_str());
    if (r < 0) return busError("cannot post \"" + text + "\"", r);
    // Emitting may only queue the signal; flushing writes it out before this returns.
    r = sd_bus_flush(bus_);
    if (r < 0) return busError("cannot post \"" + text + "\"", r);
    return {};
}

// For the name "done" the rule ends in ,arg0='done'. A name with a quote or backslash would break
// the quoting, so its rule leaves arg0 out and lets in Posted signals of other names too; the
// observer lookup by exact name sorts those out.
std::string NotificationBus::matchRule(std::string_view name) {
    std::string rule = std::string("type='signal',interface='") + kNotifyInterface + "',member='" + kNotifyMember +
                       "',path='" + kNotifyPath + "'";
    if (name.find_first_of("'\\") == std::string_view::npos) rule += ",arg0='" + std::string(name) + "'";
    return rule;
}

void NotificationBus::received(sd_bus_message* message) {
    const char* sender = sd_bus_message_get_sender(message);
    std::uint64_t cookie = 0;
    if (sender != nullptr && sd_bus_message_get_cookie(message, &cookie) >= 0) {
        // One signal can match two rules and so arrive here twice: with "it's" and "done" both
        // observed, a post of "done" fits the broad rule and its own. Cookies are numbered per
        // sender, so a repeat must agree in both values.
        if (cookie == lastCookie_ && lastSender_ == sender) return;
        lastSender_ = sender;
        lastCookie_ = cookie;
    }
    const char* name = nullptr;
    if (sd_bus_message_read(message, "s", &name) < 0 || name == nullptr) return;
    receiver_(name);
}

// Keeps one slot per name, and a repeated add succeeds without a second rule. sd_bus_add_match()
// waits for the bus's answer, so the rule is in force on success.
Result<void> NotificationBus::addMatch(const std::string& name) {
    if (matches_.contains(name)) return {};
    sd_bus_slot* slot = nullptr;
    const std::string rule = matchRule(name);
    int r = sd_bus_add_match(bus_, &slot, rule.c_str(),
                             &onPostedSignal, this);
    if (r < 0) return busError("cannot observe \"" + name + "\"", r);
    matches_.emplace(name, slot);
    return {};
}

void NotificationBus::removeMatch(const std::string& name) {
    auto it = matches_.find(name);
    if (it == matches_.end()) return;
    sd_bus_slot_unref(it->second);
    matches_.erase(it);
    // Releasing the slot queues the bus call that drops the rule; send it now rather than
    // at the next post.
    sd_bus_flush(bus_);
}

// One sd_bus_process() call handles a single step, so it repeats until 0 says that nothing is
// left.
Result<void> NotificationBus::process() {
    for (;;) {
        int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return busError("the session bus connection failed", r);
        if (r == 0) return {};
    }
}

// A negative error result counts as not open.
bool NotificationBus::isOpen() const { return sd_bus_is_open(bus_) > 0; }

int NotificationBus::fd() const { return sd_bus_get_fd(bus_); }

short NotificationBus::pollEvents() const {
    int events = sd_bus_get_events(bus_);
    // If sd-bus cannot say what it waits for, watching for input still lets the loop notice
    // traffic.
    return events < 0 ? POLLIN : static_cast<short>(events);
}

std::optional<std::chrono::steady_clock::time_point> NotificationBus::deadline() const {
    uint64_t usec = 0;
    // UINT64_MAX is sd-bus's way of saying that it has no timeout pending.
    if (sd_bus_get_timeout(bus_, &usec) < 0 || usec == UINT64_MAX) return std::nullopt;
    // sd-bus counts in CLOCK_MONOTONIC, which is steady_clock's clock on Linux.
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(usec));
}

}  // namespace orvane::platform::notify
