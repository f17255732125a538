#pragma once
// A small library's picker model for the tests of this area: the records, the thumbnails a
// source hands out for them, and the host's view-model class made present or absent.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "AurivexExtension/RuntimeHelpers.h"
#include "AurivexExtension/VideoLibrary.h"
#include "platform/wallpaperkit/HostClassInfo.h"

namespace orvane::ext::testing {

inline const std::string kProvider = "com.quorlane.orvane.wallpaperhost.extension";
inline const std::filesystem::path kVideos = "/data/Documents/videos";
inline const std::string kA = "0F4C1D2E-3B4A-4C5D-8E6F-7A8B9C0D1E2F";
inline const std::string kB = "5D3A9B1C-7E2F-4A6B-9C8D-1E0F2A3B4C5D";
inline const std::string kC = "9E8D7C6B-5A4F-4E3D-8C2B-1A0F9E8D7C6B";

inline VideoEntry record(const std::string& id, const std::string& name, const std::string& filename = "video.mp4",
                         std::optional<std::vector<VideoVariant>> variants = std::nullopt) {
    VideoEntry entry;
    entry.id = id;
    entry.name = name;
    entry.filename = filename;
    entry.dateAdded = 100;
    entry.variants = std::move(variants);
    return entry;
}

// Every record's thumbnail lies beside its video, except for the ids in `missing`.
inline std::optional<std::filesystem::path> thumbnailBesideVideo(const VideoEntry& entry,
                                                                 const std::vector<std::string>& missing = {}) {
    for (const auto& id : missing) {
        if (id == entry.id) return std::nullopt;
    }
    return kVideos / entry.id / "thumbnail.jpg";
}

// Installs a class table holding the host's view-model class, or none at all.
inline void provideHostModelClass(bool present) {
    static constexpr OrvaneClassInfo kModelClass = {"WallpaperSettingsViewModelsXPC", 16, nullptr, 0};
    installHostClassLookup([present](std::string_view name) -> std::optional<HostClass> {
        if (present && name == kModelClass.name) return HostClass(&kModelClass);
        return std::nullopt;
    });
}

}  // namespace orvane::ext::testing
