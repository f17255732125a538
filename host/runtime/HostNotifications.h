#pragma once
// The notifications that tell the extension to re-read the files the host tool changed.

#include <string_view>

namespace orvane::host::HostNotifications {

// Prefix of every Darwin notification the host tool posts.
inline constexpr std::string_view prefix = "com.quorlane.orvane.wallpaper";

// Posts prefix + "." + name to every observer at once.
void notify(std::string_view name);

// Connects what notify posts through, posting nothing, so that the first notify finds it made.
void prepare();

}  // namespace orvane::host::HostNotifications
