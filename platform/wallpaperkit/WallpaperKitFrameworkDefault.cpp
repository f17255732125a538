// Built only beside the system stand-ins, which know where the staged framework lies.
#include "platform/system/Settings.h"
#include "platform/wallpaperkit/WallpaperKitFramework.h"

namespace orvane::platform::wallpaperkit {

Result<WallpaperKitFramework> WallpaperKitFramework::loadDefault() { return load(settings::wallpaperKitPath()); }

}  // namespace orvane::platform::wallpaperkit
