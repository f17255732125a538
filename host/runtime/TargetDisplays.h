#pragma once
// The online displays an edit targets, by their UUID texts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "platform/system/Displays.h"

namespace orvane::host::TargetDisplays {

// The UUID texts of the selected online displays, in the system's order (every online display
// without a selection).
Result<std::vector<std::string>> displayUUIDs(const std::optional<std::vector<std::uint32_t>>& selection);
// The same choice from a given list of online displays (or the failure to obtain it).
Result<std::vector<std::string>> displayUUIDs(const std::optional<std::vector<std::uint32_t>>& selection,
                                              const Result<std::vector<platform::system::Display>>& online);

}  // namespace orvane::host::TargetDisplays
