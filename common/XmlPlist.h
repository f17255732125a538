#pragma once
// XML property lists, read through libplist into our value tree.

#include <cstdint>
#include <span>

#include "common/PlistValue.h"
#include "common/Result.h"

namespace orvane::plist {

Result<Value> readXml(std::span<const std::uint8_t> bytes);

// Reads either format, telling them apart by the binary magic.
Result<Value> readAny(std::span<const std::uint8_t> bytes);

}  // namespace orvane::plist
