#pragma once
// The caller's choice of target displays, as the apply request's "displayIds" gives it.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/Json.h"
#include "common/Result.h"

namespace orvane::host::WallpaperDisplaySelection {

// Display numbers are the operating system's numeric display identifiers.
using Selection = std::vector<std::uint32_t>;

// `value` is the request's "displayIds", nullptr when the key is absent. Absent or null means
// every display (nothing); otherwise a non-empty array of whole numbers from 1 to 2^32-1,
// returned distinct and ascending. Anything else fails with "请选择有效的目标显示器".
Result<std::optional<Selection>> parse(const json::Json* value);

}  // namespace orvane::host::WallpaperDisplaySelection
