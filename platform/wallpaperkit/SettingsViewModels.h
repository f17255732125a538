#pragma once
// The wallpaper host's own picker model: the settings view models that a wallpaper extension
// describes its choices with, as the host's framework declares them, decoded from the
// property-list tree that travels inside the host's view-model class.
//
// The tree's keys are the field and case names below. A value type is a dictionary with one
// entry per present field (an absent optional has no entry); an enumeration case is a
// dictionary with the case name as its one key, mapped to a dictionary of its payload (empty
// for a plain case; "url" for an image thumbnail, "_0" for a custom button); a URL is a
// dictionary holding its text under "relative"; a provider id is a bare string.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/Json.h"
#include "common/PlistValue.h"
#include "common/Result.h"

namespace orvane::platform::wallpaperkit::settings {

enum class RefreshPolicy { default_ };
enum class ContentBadge { none, video, dynamic };
enum class Disposability { none, removable, purgeable };
enum class CustomButton { addPhotoButton, addColorButton, shuffleColorsButton };

struct ImageThumbnail {
    std::string url;  // the URL's absolute text
    friend bool operator==(const ImageThumbnail&, const ImageThumbnail&) = default;
};

struct Thumbnail {
    std::variant<ImageThumbnail, CustomButton> value;
    friend bool operator==(const Thumbnail&, const Thumbnail&) = default;
};

struct ChoiceIDDescriptor {
    std::string provider;
    std::string identifier;
    std::vector<std::string> files;  // URL texts
    plist::Data configuration;
    friend bool operator==(const ChoiceIDDescriptor&, const ChoiceIDDescriptor&) = default;
};

struct ChoiceID {
    std::string id;
    ChoiceIDDescriptor descriptor;
    friend bool operator==(const ChoiceID&, const ChoiceID&) = default;
};

struct WallpaperOption {
    friend bool operator==(const WallpaperOption&, const WallpaperOption&) = default;
};

struct ChoiceDescriptor {
    ChoiceID id;
    std::string provider;
    std::string identifier;
    std::optional<std::string> name;
    std::string localizedDescription;
    Thumbnail thumbnail;
    bool isDownloaded = false;
    std::vector<WallpaperOption> options;
    friend bool operator==(const ChoiceDescriptor&, const ChoiceDescriptor&) = default;
};

struct SettingsItem {
    ChoiceID id;
    std::string localizedName;
    Thumbnail thumbnail;
    ChoiceDescriptor choice;
    ContentBadge contentBadge = ContentBadge::none;
    bool showInTopLevel = false;
    std::int64_t sortOrder = 0;
    Disposability disposability = Disposability::none;
    friend bool operator==(const SettingsItem&, const SettingsItem&) = default;
};

struct ContextMenuItem {
    std::string identifier;
    std::string name;
    friend bool operator==(const ContextMenuItem&, const ContextMenuItem&) = default;
};

struct SettingsGroup {
    std::string id;  // GroupID.id
    std::vector<SettingsItem> items;
    std::string localizedName;
    Disposability disposability = Disposability::none;
    std::int64_t sortOrder = 0;
    std::optional<std::string> sortID;  // GroupSortID.id
    std::optional<ChoiceID> allChoiceID;
    std::optional<bool> shouldHideItemLabels;
    std::optional<std::vector<ContextMenuItem>> contextMenu;  // ContextMenu.items
    std::optional<plist::Data> thumbnail;
    friend bool operator==(const SettingsGroup&, const SettingsGroup&) = default;
};

struct SettingsViewModel {
    std::vector<SettingsGroup> groups;
    RefreshPolicy refreshPolicy = RefreshPolicy::default_;
    bool isModificationDisabled = false;
    friend bool operator==(const SettingsViewModel&, const SettingsViewModel&) = default;
};

struct SettingsViewModels {
    std::optional<SettingsViewModel> desktop;
    std::optional<SettingsViewModel> screenSaver;
    friend bool operator==(const SettingsViewModels&, const SettingsViewModels&) = default;
};

// Decodes the tree strictly, as the host's decoder does: every field that is not optional
// must be there with its type, enumeration cases must be known; unknown keys are ignored.
// The error names the path of the offending value ("desktop.groups[0].items[2].thumbnail").
Result<SettingsViewModels> decodeSettingsViewModels(const plist::Dictionary& tree);
// The same test without building the model: fails exactly where decoding would.
Result<void> checkSettingsViewModels(const plist::Dictionary& tree);

// The model for people: wrappers flattened to their value (group ids, sort ids, context
// menus), enumeration cases as their names, thumbnails as {"image": URL} or
// {"customButton": name}, byte strings in base64; absent optionals absent.
json::Json settingsViewModelsJson(const SettingsViewModels& models);

}  // namespace orvane::platform::wallpaperkit::settings
