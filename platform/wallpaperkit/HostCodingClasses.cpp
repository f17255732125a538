/*
 * Maps a class name to its decoder by exact comparison; on nullptr,
 * KeyedUnarchiver::decodeReference goes on to try a plain value.
 */
#include "platform/wallpaperkit/HostCodingClasses.h"

#include "platform/wallpaperkit/WallpaperSettingsViewModelsXPC.h"

namespace orvane::platform::wallpaperkit {

HostClassDecoder hostClassDecoder(std::string_view className) {
    if (className == WallpaperSettingsViewModelsXPC::kClassName) return &WallpaperSettingsViewModelsXPC::decode;
    return nullptr;
}

}  // namespace orvane::platform::wallpaperkit
