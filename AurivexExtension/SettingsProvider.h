#pragma once
// The library as the system picker's model: every playable video becomes one item of a single
// group, shown on both the desktop and the screen-saver page, and the model is handed to the
// host as an object of the host's own class: archived through the shim, then unarchived with
// the shim's class name mapped to the host's class.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AurivexExtension/PickerModelShims.h"
#include "AurivexExtension/VideoLibrary.h"
#include "platform/wallpaperkit/KeyedUnarchiver.h"

namespace orvane::ext::SettingsProvider {

using platform::wallpaperkit::DecodedHostObject;

inline constexpr const char* kHostModelClassName = "WallpaperSettingsViewModelsXPC";
inline constexpr const char* kGroupID = "video-wallpapers";
inline constexpr const char* kGroupName = "Orvane Video Wallpapers";
inline constexpr const char* kGroupSortID = "com.apple.wallpaper.aerials";
inline constexpr std::int64_t kGroupSortOrder = -100;
inline constexpr const char* kItemDescription = "Animated video wallpaper";

// The extension bundle's identifier, or the extension's known identifier outside a bundle.
std::string providerID();

// The thumbnail of one record, or nothing to leave the video out of the picker.
using ThumbnailSource = VideoLibrary::ThumbnailSource;

// The model of `records`, in their order: one item per record whose thumbnail the source
// yields, asked one record after the other; the group is there even when it has no items.
SettingsViewModels buildSettingsViewModels(const std::vector<VideoEntry>& records, const std::string& provider,
                                           const std::filesystem::path& videosDir, const ThumbnailSource& thumbnail);

// What the picker gets when building fails: a desktop page without groups, no screen saver.
SettingsViewModels emptySettingsViewModels();

// The model as the host's object; nothing (after a log line) when it cannot be archived, the
// host's class is missing, or the archive does not read back as it.
std::shared_ptr<DecodedHostObject> remapToRealXPC(SettingsViewModels models);

// Rescans the shared library and builds its model as the host's object. Decodes a frame for
// every video still without a thumbnail, so it runs as a task, never on a request's thread.
std::shared_ptr<DecodedHostObject> buildSettingsViewModelsXPC();

}  // namespace orvane::ext::SettingsProvider
