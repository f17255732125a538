#include "AurivexExtension/PickerModelShims.h"

#include <array>

#include "AurivexExtension/Logging.h"

namespace orvane::ext {

namespace {

using plist::Array;
using plist::Dictionary;
using plist::Value;

constexpr std::array<std::string_view, 3> kContentBadgeCases = {"none", "video", "dynamic"};
constexpr std::array<std::string_view, 3> kDisposabilityCases = {"none", "removable", "purgeable"};
constexpr std::array<std::string_view, 3> kCustomButtonCases = {"addPhotoButton", "addColorButton",
                                                                "shuffleColorsButton"};

// A case without payload: {name: {}}.
template <typename Enum>
Value plainCase(Enum value) {
    Dictionary cases;
    cases.append(std::string(caseName(value)), Dictionary{});
    return cases;
}

Value url(const std::string& text) { return Dictionary{{"relative", text}}; }

Value thumbnail(const Thumbnail& thumbnail) {
    Dictionary cases;
    if (const auto* image = std::get_if<Thumbnail::Image>(&thumbnail.value)) {
        cases.append("image", Dictionary{{"url", url(image->url)}});
    } else {
        cases.append("customButton", Dictionary{{"_0", plainCase(std::get<CustomButton>(thumbnail.value))}});
    }
    return cases;
}

Value choiceID(const ChoiceID& id) {
    Array files;
    files.reserve(id.descriptor.files.size());
    for (const auto& file : id.descriptor.files) files.push_back(url(file));
    Dictionary descriptor;
    descriptor.reserve(4);
    descriptor.append("provider", id.descriptor.provider.rawValue);
    descriptor.append("identifier", id.descriptor.identifier);
    descriptor.append("files", std::move(files));
    descriptor.append("configuration", id.descriptor.configuration);
    Dictionary object;
    object.reserve(2);
    object.append("id", id.id);
    object.append("descriptor", std::move(descriptor));
    return object;
}

Value choice(const ChoiceDescriptor& choice) {
    Dictionary object;
    object.reserve(8);
    object.append("id", choiceID(choice.id));
    object.append("provider", choice.provider.rawValue);
    object.append("identifier", choice.identifier);
    if (choice.name) object.append("name", *choice.name);
    object.append("localizedDescription", choice.localizedDescription);
    object.append("thumbnail", thumbnail(choice.thumbnail));
    object.append("isDownloaded", choice.isDownloaded);
    object.append("options", Array(choice.options.size(), Value(Dictionary{})));
    return object;
}

Value item(const SettingsItem& item) {
    Dictionary object;
    object.reserve(8);
    object.append("id", choiceID(item.id));
    object.append("localizedName", item.localizedName);
    object.append("thumbnail", thumbnail(item.thumbnail));
    object.append("choice", choice(item.choice));
    object.append("contentBadge", plainCase(item.contentBadge));
    object.append("showInTopLevel", item.showInTopLevel);
    object.append("sortOrder", static_cast<long long>(item.sortOrder));
    object.append("disposability", plainCase(item.disposability));
    return object;
}

Value group(const SettingsGroup& group) {
    Array items;
    items.reserve(group.items.size());
    for (const auto& entry : group.items) items.push_back(item(entry));
    Dictionary object;
    object.reserve(10);
    object.append("id", Dictionary{{"id", group.id.id}});
    object.append("items", std::move(items));
    object.append("localizedName", group.localizedName);
    object.append("disposability", plainCase(group.disposability));
    object.append("sortOrder", static_cast<long long>(group.sortOrder));
    if (group.sortID) object.append("sortID", Dictionary{{"id", group.sortID->id}});
    if (group.allChoiceID) object.append("allChoiceID", choiceID(*group.allChoiceID));
    if (group.shouldHideItemLabels) object.append("shouldHideItemLabels", *group.shouldHideItemLabels);
    if (group.contextMenu) {
        Array entries;
        for (const auto& entry : group.contextMenu->items)
            entries.push_back(Dictionary{{"identifier", entry.identifier}, {"name", entry.name}});
        object.append("contextMenu", Dictionary{{"items", std::move(entries)}});
    }
    if (group.thumbnail) object.append("thumbnail", *group.thumbnail);
    return object;
}

Value page(const SettingsViewModel& page) {
    Array groups;
    groups.reserve(page.groups.size());
    for (const auto& entry : page.groups) groups.push_back(group(entry));
    Dictionary object;
    object.reserve(3);
    object.append("groups", std::move(groups));
    object.append("refreshPolicy", plainCase(page.refreshPolicy));
    object.append("isModificationDisabled", page.isModificationDisabled);
    return object;
}

}  // namespace

std::string_view caseName(RefreshPolicy) { return "default"; }
std::string_view caseName(ContentBadge value) { return kContentBadgeCases[static_cast<std::size_t>(value)]; }
std::string_view caseName(Disposability value) { return kDisposabilityCases[static_cast<std::size_t>(value)]; }
std::string_view caseName(CustomButton value) { return kCustomButtonCases[static_cast<std::size_t>(value)]; }

Dictionary propertyListTree(const SettingsViewModels& models) {
    Dictionary root;
    if (models.desktop) root.append("desktop", page(*models.desktop));
    if (models.screenSaver) root.append("screenSaver", page(*models.screenSaver));
    return root;
}

void ShimViewModelsXPC::encode(keyed::Coder& coder) const {
    keyed::KeyedArchiver* archiver = coder.keyedArchiver();
    if (!archiver) {
        extensionLog("  [ShimXPC] encode error: coder is not NSKeyedArchiver");
        return;
    }
    archiver->encodeObject(kModelKey, Value(propertyListTree(value_)));
}

}  // namespace orvane::ext
