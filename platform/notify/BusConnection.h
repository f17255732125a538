#pragma once
// Opening a D-Bus connection the same way for every user of a bus in this area.

#include <optional>
#include <string>

#include "common/Result.h"

struct sd_bus;

namespace orvane::platform::notify {

enum class BusKind { session, system };

// Connects to the bus at `address` (a D-Bus address such as "unix:path=/run/user/1000/bus"),
// or without one to the user's session bus ($DBUS_SESSION_BUS_ADDRESS, else
// $XDG_RUNTIME_DIR/bus) or the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the system's
// socket). Waits for the bus's greeting, so an unreachable bus fails here. The caller owns
// the connection (sd_bus_flush_close_unref).
Result<sd_bus*> openBus(BusKind kind, const std::optional<std::string>& address);

// The error of a failed sd-bus call, with its errno text.
Error busError(const std::string& what, int negativeErrno);

}  // namespace orvane::platform::notify
