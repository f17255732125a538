// The stand-in of the wallpaper host's private framework: the classes that the host's
// objects are instances of, by name, with the layouts that the extension relies on when it
// creates instances itself. Every class starts with the object header and holds its value
// in the first field after it.

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/wallpaperkit/HostClassInfo.h"

namespace {

constexpr OrvaneIvarInfo kContextIdBox[] = {{"box", ORVANE_OBJECT_HEADER_SIZE, 4, ORVANE_IVAR_UINT32}};
constexpr OrvaneIvarInfo kSurfaceReference[] = {{"surface", ORVANE_OBJECT_HEADER_SIZE, 8, ORVANE_IVAR_REFERENCE}};
constexpr OrvaneIvarInfo kValueBox[] = {{"box", ORVANE_OBJECT_HEADER_SIZE, 8, ORVANE_IVAR_REFERENCE}};

constexpr std::size_t kInstanceSize = ORVANE_OBJECT_HEADER_SIZE + 8;

#define ORVANE_VALUE_CLASS(name) \
    { name, kInstanceSize, kValueBox, 1 }

constexpr OrvaneClassInfo kClasses[] = {
    ORVANE_VALUE_CLASS("WallpaperIDXPC"),
    ORVANE_VALUE_CLASS("WallpaperCreationRequestXPC"),
    ORVANE_VALUE_CLASS("WallpaperUpdateRequestXPC"),
    {"WallpaperRemoteContextXPC", kInstanceSize, kContextIdBox, 1},
    {"WallpaperSnapshotXPC", kInstanceSize, kSurfaceReference, 1},
    ORVANE_VALUE_CLASS("WallpaperContentTypeSetXPC"),
    ORVANE_VALUE_CLASS("WallpaperChoiceIDXPC"),
    ORVANE_VALUE_CLASS("WallpaperChoiceIDsXPC"),
    ORVANE_VALUE_CLASS("WallpaperExtensionChoiceRequestXPC"),
    ORVANE_VALUE_CLASS("WallpaperChoiceRequestAdditionResultXPC"),
    ORVANE_VALUE_CLASS("WallpaperDebugRequestXPC"),
    ORVANE_VALUE_CLASS("WallpaperDebugResponseXPC"),
    ORVANE_VALUE_CLASS("WallpaperMigrationVersionXPC"),
    ORVANE_VALUE_CLASS("WallpaperSettingsViewModelsXPC"),
    ORVANE_VALUE_CLASS("AuditTokenXPC"),
};

bool isHidden(std::string_view name) {
    const char* hidden = std::getenv(ORVANE_HIDE_CLASSES_VARIABLE);
    if (!hidden) return false;
    std::string_view list(hidden);
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item == name) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const OrvaneClassInfo* orvane_class_lookup(const char* name) {
    if (!name) return nullptr;
    for (const auto& info : kClasses) {
        if (std::strcmp(info.name, name) == 0) return isHidden(name) ? nullptr : &info;
    }
    return nullptr;
}
