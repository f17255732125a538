#pragma once
// The extension's mirror of the wallpaper host's settings view models, the tree that the
// system picker shows our videos from. The host decodes it with classes of its own that the
// extension cannot link, so the mirror keeps the host's type, field and case names, and its
// property-list encoding is a wire format: every key below is read by the host as written.
//
// The model travels inside a keyed archive whose root object is a ShimViewModelsXPC; the
// settings provider reads that archive back as the host's class.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/KeyedArchiver.h"
#include "common/PlistValue.h"

namespace orvane::ext {

struct ChoiceProviderID {
    std::string rawValue;
    friend bool operator==(const ChoiceProviderID&, const ChoiceProviderID&) = default;
};

struct GroupID {
    std::string id;
    friend bool operator==(const GroupID&, const GroupID&) = default;
};

struct GroupSortID {
    std::string id;
    friend bool operator==(const GroupSortID&, const GroupSortID&) = default;
};

struct ContextMenuItem {
    std::string identifier;
    std::string name;
    friend bool operator==(const ContextMenuItem&, const ContextMenuItem&) = default;
};

struct ContextMenu {
    std::vector<ContextMenuItem> items;
    friend bool operator==(const ContextMenu&, const ContextMenu&) = default;
};

struct WallpaperOption {
    friend bool operator==(const WallpaperOption&, const WallpaperOption&) = default;
};

// Enumerations in declaration order; their case names are the archive's keys.
enum class RefreshPolicy { default_ };
enum class ContentBadge { none, video, dynamic };
enum class Disposability { none, removable, purgeable };
enum class CustomButton { addPhotoButton, addColorButton, shuffleColorsButton };

std::string_view caseName(RefreshPolicy value);
std::string_view caseName(ContentBadge value);
std::string_view caseName(Disposability value);
std::string_view caseName(CustomButton value);

struct Thumbnail {
    struct Image {
        std::string url;  // a file URL's absolute text
        friend bool operator==(const Image&, const Image&) = default;
    };
    std::variant<Image, CustomButton> value;

    static Thumbnail image(std::string url) { return Thumbnail{Image{std::move(url)}}; }
    static Thumbnail customButton(CustomButton button) { return Thumbnail{button}; }
    friend bool operator==(const Thumbnail&, const Thumbnail&) = default;
};

struct ChoiceIDDescriptor {
    ChoiceProviderID provider;
    std::string identifier;
    std::vector<std::string> files;  // file URL texts
    plist::Data configuration;
    friend bool operator==(const ChoiceIDDescriptor&, const ChoiceIDDescriptor&) = default;
};

struct ChoiceID {
    std::string id;
    ChoiceIDDescriptor descriptor;
    friend bool operator==(const ChoiceID&, const ChoiceID&) = default;
};

struct ChoiceDescriptor {
    ChoiceID id;
    ChoiceProviderID provider;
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

struct SettingsGroup {
    GroupID id;
    std::vector<SettingsItem> items;
    std::string localizedName;
    Disposability disposability = Disposability::none;
    std::int64_t sortOrder = 0;
    std::optional<GroupSortID> sortID;
    std::optional<ChoiceID> allChoiceID;
    std::optional<bool> shouldHideItemLabels;
    std::optional<ContextMenu> contextMenu;
    std::optional<plist::Data> thumbnail;
    friend bool operator==(const SettingsGroup&, const SettingsGroup&) = default;
};

// A list that copies share until one of them is changed: the library's group is the same
// value on both pages, and a thousand items are not copied to put it there twice.
template <typename T>
class SharedList {
public:
    SharedList() = default;
    SharedList(std::vector<T> elements) : elements_(std::make_shared<std::vector<T>>(std::move(elements))) {}
    SharedList(std::initializer_list<T> elements) : SharedList(std::vector<T>(elements)) {}

    auto begin() const { return view().begin(); }
    auto end() const { return view().end(); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }
    const T& operator[](std::size_t index) const { return view()[index]; }
    const T& at(std::size_t index) const { return view().at(index); }

    void push_back(T element) { own().push_back(std::move(element)); }

    friend bool operator==(const SharedList& a, const SharedList& b) {
        return a.elements_ == b.elements_ || a.view() == b.view();
    }

private:
    const std::vector<T>& view() const {
        static const std::vector<T> kNone;
        return elements_ ? *elements_ : kNone;
    }
    // The elements for changing: a list still shared with a copy gets its own first.
    std::vector<T>& own() {
        if (!elements_ || elements_.use_count() > 1) elements_ = std::make_shared<std::vector<T>>(view());
        return *elements_;
    }

    // Only ever changed through own(), while no copy shares it.
    std::shared_ptr<std::vector<T>> elements_;
};

struct SettingsViewModel {
    SharedList<SettingsGroup> groups;
    RefreshPolicy refreshPolicy = RefreshPolicy::default_;
    bool isModificationDisabled = false;
    friend bool operator==(const SettingsViewModel&, const SettingsViewModel&) = default;
};

struct SettingsViewModels {
    std::optional<SettingsViewModel> desktop;
    std::optional<SettingsViewModel> screenSaver;
    friend bool operator==(const SettingsViewModels&, const SettingsViewModels&) = default;
};

// The model as the property-list tree the host reads: one entry per present field (absent
// optionals have none), lists as arrays, enumeration cases as {case: payload}, file URLs as
// {"relative": text}, provider ids as bare strings.
plist::Dictionary propertyListTree(const SettingsViewModels& models);

// The archivable carrier of a model: archived as the root object under the class name
// "ShimViewModelsXPC", it stores the model's tree under "WallpaperSettingsViewModels". It is
// never decoded as itself: the archive is read back as the host's class.
class ShimViewModelsXPC final : public keyed::ArchivableObject {
public:
    static constexpr std::string_view kClassName = "ShimViewModelsXPC";
    static constexpr std::string_view kModelKey = "WallpaperSettingsViewModels";

    explicit ShimViewModelsXPC(SettingsViewModels value) : value_(std::move(value)) {}

    const SettingsViewModels& value() const { return value_; }

    std::string_view className() const override { return kClassName; }
    bool supportsSecureCoding() const override { return true; }
    // Any coder but the keyed archiver gets nothing (and a log line).
    void encode(keyed::Coder& coder) const override;

private:
    const SettingsViewModels value_;
};

}  // namespace orvane::ext
