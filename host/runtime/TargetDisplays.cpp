/*
 * Turns a choice of display numbers into UUID texts. The overload without a list reads the online
 * displays and passes the result on, a failure included, so the choice itself depends on its
 * arguments alone.
 */
#include "host/runtime/TargetDisplays.h"

#include <algorithm>

#include "host/runtime/HostError.h"

namespace orvane::host::TargetDisplays {

namespace {

// The system reports at most this many online displays.
constexpr std::size_t kMaximumDisplays = 32;

}  // namespace

Result<std::vector<std::string>> displayUUIDs(const std::optional<std::vector<std::uint32_t>>& selection) {
    return displayUUIDs(selection, platform::system::Displays::online());
}

Result<std::vector<std::string>> displayUUIDs(const std::optional<std::vector<std::uint32_t>>& selection,
                                              const Result<std::vector<platform::system::Display>>& online) {
    if (!online) return HostError::failure("无法读取目标显示器");
    std::vector<platform::system::Display> displays(online->begin(),
                                                    online->begin() + std::min(online->size(), kMaximumDisplays));
    auto isOnline = [&](std::uint32_t number) {
        return std::any_of(displays.begin(), displays.end(), [&](const auto& d) { return d.number == number; });
    };
    if (selection) {
        // One number that is not online fails the whole selection. An empty selection passes this
        // check, but then removes every display below and ends as disconnected.
        if (!std::all_of(selection->begin(), selection->end(), isOnline))
            return HostError::failure("目标显示器已断开，请重新选择应用范围");
        // Filtering the system's list keeps its order and ignores repeats: displays 1, 2, 3 with
        // the selection {3, 1, 3} leave 1, 3.
        std::erase_if(displays, [&](const auto& d) {
            return std::find(selection->begin(), selection->end(), d.number) == selection->end();
        });
    }
    if (displays.empty()) return HostError::failure("目标显示器已断开");
    std::vector<std::string> uuids;
    for (const auto& display : displays) {
        // A display without a UUID is left out without an error, so the result can be shorter than
        // the selection.
        if (!display.uuid.empty()) uuids.push_back(display.uuid);
    }
    return uuids;
}

}  // namespace orvane::host::TargetDisplays
