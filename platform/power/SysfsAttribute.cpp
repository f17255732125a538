/*
 * Reads sysfs attributes as text or integers and lists a class's devices, reporting failure as an
 * empty result instead of an exception.
 */
#include "platform/power/SysfsAttribute.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

namespace orvane::platform::power {

std::optional<std::string> readSysfsText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
    // A readable but empty file gives an empty string, which differs from nothing.
    return text;
}

std::optional<std::int64_t> readSysfsInteger(const std::filesystem::path& file) {
    const auto text = readSysfsText(file);
    if (!text || text->empty()) return std::nullopt;
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    // The number must fill the whole text: "42" gives 42, but "42 C" stops early and gives
    // nothing, as does a value beyond 64 bits.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::vector<std::filesystem::path> sysfsClassDevices(const std::filesystem::path& root, const std::string& className) {
    std::vector<std::filesystem::path> devices;
    std::error_code error;
    // The error code keeps a missing folder from throwing; the loop then does not run.
    for (std::filesystem::directory_iterator it(root / "class" / className, error), end; !error && it != end;
         it.increment(error)) {
        devices.push_back(it->path());
    }
    // Directory order is unspecified. The sort is by characters, so "thermal_zone10" comes before
    // "thermal_zone2".
    std::sort(devices.begin(), devices.end());
    return devices;
}

}  // namespace orvane::platform::power
