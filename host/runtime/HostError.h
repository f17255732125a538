#pragma once
// The error value that every failure of the host tool shares: one domain and one code, with a
// message that the companion application shows to the user as it stands.

#include <string>
#include <string_view>

#include "common/Result.h"

namespace orvane::host::HostError {

inline constexpr std::string_view errorDomain = "OrvaneWallpaper";
inline constexpr int errorCode = 1;

Error failure(std::string message);

}  // namespace orvane::host::HostError
