/*
 * Opens the library, fetches its class look-up function and keeps the pointer for later look-ups
 * by name. A missing symbol is an error of load(), so lookUpClass() can call the function without
 * a null check.
 */
#include "platform/wallpaperkit/WallpaperKitFramework.h"

#include <dlfcn.h>

#include <string>

namespace orvane::platform::wallpaperkit {

Result<WallpaperKitFramework> WallpaperKitFramework::load(const std::filesystem::path& libraryPath) {
    // The handle is kept for the life of the process on purpose.
    void* handle = ::dlopen(libraryPath.c_str(), RTLD_LAZY);
    if (!handle) {
        const char* text = ::dlerror();
        return Error{"WallpaperKitFramework", 1, text ? text : ("cannot load " + libraryPath.string())};
    }
    ::dlerror();
    // The loader's error text was cleared just before, so what dlerror gives after a failure here
    // belongs to this look-up.
    void* symbol = ::dlsym(handle, ORVANE_CLASS_LOOKUP_SYMBOL);
    if (!symbol) {
        const char* text = ::dlerror();
        return Error{"WallpaperKitFramework", 2, text ? text : "no class look-up in " + libraryPath.string()};
    }
    return WallpaperKitFramework(libraryPath, reinterpret_cast<OrvaneClassLookupFunction>(symbol));
}

std::optional<HostClass> WallpaperKitFramework::lookUpClass(std::string_view name) const {
    // The C function needs a terminating null byte, which a string_view need not have.
    const std::string text(name);
    const OrvaneClassInfo* info = lookup_(text.c_str());
    if (!info) return std::nullopt;
    return HostClass(info);
}

}  // namespace orvane::platform::wallpaperkit
