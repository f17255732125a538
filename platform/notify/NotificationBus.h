#pragma once
// One connection to a D-Bus bus that sends and receives the notification signal. Not
// thread-safe: its owner serialises every call, and runs process() whenever fd() is ready
// or timeout() has passed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"

struct sd_bus;
struct sd_bus_slot;
struct sd_bus_message;

namespace orvane::platform::notify {

class NotificationBus {
public:
    // Called from process() with the name of each received post.
    using Receiver = std::function<void(std::string name)>;

    // Connects and waits for the bus's greeting, so an unreachable bus fails here.
    static Result<std::unique_ptr<NotificationBus>> connect(const std::optional<std::string>& address,
                                                            Receiver receiver);
    ~NotificationBus();
    NotificationBus(const NotificationBus&) = delete;
    NotificationBus& operator=(const NotificationBus&) = delete;

    // Emits the signal and writes it out before returning.
    Result<void> post(std::string_view name);
    // Adds the arg0 match rule of a name and waits for the bus to confirm it.
    Result<void> addMatch(const std::string& name);
    void removeMatch(const std::string& name);

    // False once the connection has been lost.
    bool isOpen() const;

    // Handles everything that has arrived; an error means the connection is gone.
    Result<void> process();
    int fd() const;
    short pollEvents() const;
    // The latest moment at which process() must run again, if any.
    std::optional<std::chrono::steady_clock::time_point> deadline() const;

    // The match rule for one name. sd-bus and the bus daemon read escapes in quoted values
    // differently, so a name with a quote or a backslash gets the rule of every post (the
    // notifier keeps only the names it observes) rather than a rule either side misreads.
    static std::string matchRule(std::string_view name);

    // Called by the slots of the match rules; a post that matches several rules (a broad
    // one and its own) is passed on once.
    void received(sd_bus_message* message);

private:
    explicit NotificationBus(sd_bus* bus, Receiver receiver);

    sd_bus* bus_;
    Receiver receiver_;
    std::map<std::string, sd_bus_slot*, std::less<>> matches_;
    std::string lastSender_;
    std::uint64_t lastCookie_ = 0;
};

}  // namespace orvane::platform::notify
