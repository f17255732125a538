#include "host/runtime/HostNotifications.h"

#include <string>

#include "platform/notify/DarwinNotifications.h"

namespace orvane::host::HostNotifications {

void notify(std::string_view name) {
    platform::notify::DarwinNotifications::shared().post(std::string(prefix) + "." + std::string(name));
}

void prepare() { (void)platform::notify::DarwinNotifications::shared(); }

}  // namespace orvane::host::HostNotifications
