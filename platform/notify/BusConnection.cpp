/*
 * Opens an sd-bus connection, by explicit address or by the library's defaults, and returns it
 * only after the bus has given it a unique name. Failures on the way release the connection and
 * come back as an Error.
 */
#include "platform/notify/BusConnection.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace orvane::platform::notify {

// sd-bus returns errors as negative errno values, so the sign is flipped for both the text and the
// code.
Error busError(const std::string& what, int negativeErrno) {
    return commonError(what + ": " + std::strerror(-negativeErrno), -negativeErrno);
}

Result<sd_bus*> openBus(BusKind kind, const std::optional<std::string>& address) {
    const std::string which = kind == BusKind::session ? "the session bus" : "the system bus";
    sd_bus* bus = nullptr;
    int r = 0;
    if (address) {
        r = sd_bus_new(&bus);
        if (r < 0) return busError("cannot create a bus connection", r);
        r = sd_bus_set_address(bus, address->c_str());
        // Marks the peer as a message bus rather than a direct partner, which makes sd_bus_start()
        // send the greeting awaited below.
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
    } else {
        r = kind == BusKind::session ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus);
    }
    if (r < 0) {
        // The pointer may still be null here, which sd_bus_unref() accepts.
        sd_bus_unref(bus);
        return busError("cannot connect to " + which, r);
    }
    // The greeting's reply carries our unique name; waiting for it proves the bus answers.
    const char* unique = nullptr;
    r = sd_bus_get_unique_name(bus, &unique);
    if (r < 0) {
        sd_bus_flush_close_unref(bus);
        return busError(which + " does not answer", r);
    }
    return bus;
}

}  // namespace orvane::platform::notify
