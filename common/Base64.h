#pragma once
// Base64 text of bytes (the standard alphabet, with padding), for byte strings shown in JSON.

#include <cstdint>
#include <span>
#include <string>

namespace orvane::base64 {

std::string encode(std::span<const std::uint8_t> bytes);

}  // namespace orvane::base64
