#pragma once
// One attribute file of a sysfs device: a short text, read whole each time (the kernel
// computes it on read), without its trailing line feed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform::power {

// Nothing when the file cannot be read (absent, or the driver refuses the read).
std::optional<std::string> readSysfsText(const std::filesystem::path& file);
// A decimal integer attribute; nothing when unreadable or not a whole decimal number.
std::optional<std::int64_t> readSysfsInteger(const std::filesystem::path& file);

// The device folders of one class (`root`/class/`className`/*), sorted by name; empty when
// the class does not exist.
std::vector<std::filesystem::path> sysfsClassDevices(const std::filesystem::path& root, const std::string& className);

}  // namespace orvane::platform::power
