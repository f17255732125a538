#pragma once
// The SHA-256 digest (OpenSSL's), as the lower-case hexadecimal text that names files.

#include <string>
#include <string_view>

namespace orvane::platform::system {

// 64 lower-case hexadecimal digits, two per digest byte.
std::string sha256Hex(std::string_view bytes);

}  // namespace orvane::platform::system
