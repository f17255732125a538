/*
 * Turns the settings view models into nested dictionaries and arrays, either as a property-list
 * tree in memory or as objects of a keyed archive. One template, ModelWriter, walks the model from
 * pages through groups and items down to choices and fixes the keys and nesting; the builder
 * passed to it decides what a node is. propertyListTree() and ShimViewModelsXPC::encode()
 * therefore give the same shape, and a field added to the writer reaches both. Nodes are made from
 * the leaves upwards, because a dictionary or array needs its children's nodes when it is created.
 */
#include "AurivexExtension/PickerModelShims.h"

#include <array>
#include <optional>
#include <utility>

#include "AurivexExtension/Logging.h"

namespace orvane::ext {

namespace {

using plist::Array;
using plist::Dictionary;
using plist::Value;

// Each table is indexed by the enumerator's numeric value, so its order and length must follow the
// enum's declaration: ContentBadge::video is 1 and finds "video". A case inserted in the enum
// needs its name at the same place here.
constexpr std::array<std::string_view, 3> kContentBadgeCases = {"none", "video", "dynamic"};
constexpr std::array<std::string_view, 3> kDisposabilityCases = {"none", "removable", "purgeable"};
constexpr std::array<std::string_view, 3> kCustomButtonCases = {"addPhotoButton", "addColorButton",
                                                                "shuffleColorsButton"};

// The model's property-list form, written through a builder of nodes: one that builds the
// tree itself, and one that writes the same objects straight into a keyed archive. A part
// that occurs twice (a page shown on both pages, an item's id inside its choice) is written
// once and its node used again.
template <typename Builder>
class ModelWriter {
public:
    using Node = typename Builder::Node;
    using Entries = std::vector<std::pair<std::string_view, Node>>;

    // Only a reference is kept, so the builder must outlive the writer.
    explicit ModelWriter(Builder& builder) : out_(builder) {}

    Node root(const SettingsViewModels& models) {
        Entries entries;
        std::optional<Node> desktop;
        // The assignment inside the call keeps a copy of the page's node, which the screen saver
        // branch below may use again.
        if (models.desktop) entries.emplace_back("desktop", *(desktop = page(*models.desktop)));
        if (models.screenSaver) {
            // The pages are compared by value, field by field, so two separately built but equal
            // pages also share a node. Without a desktop page the screen saver page is written on
            // its own.
            const bool same = desktop && *models.screenSaver == *models.desktop;
            entries.emplace_back("screenSaver", same ? *desktop : page(*models.screenSaver));
        }
        return out_.dictionary(std::move(entries));
    }

private:
    // A case without a payload becomes a dictionary with one key and an empty dictionary as its
    // value: Disposability::removable gives {"removable": {}}.
    template <typename Enum>
    Node plainCase(Enum value) {
        return out_.dictionary({{caseName(value), out_.dictionary({})}});
    }

    Node url(const std::string& text) { return out_.dictionary({{"relative", out_.string(text)}}); }

    // The variant's alternative picks the outer key. An image gives {"image": {"url": {"relative":
    // text}}}, while an add-photo button gives {"customButton": {"_0": {"addPhotoButton": {}}}}.
    Node thumbnail(const Thumbnail& thumbnail) {
        if (const auto* image = std::get_if<Thumbnail::Image>(&thumbnail.value))
            return out_.dictionary({{"image", out_.dictionary({{"url", url(image->url)}})}});
        return out_.dictionary(
            {{"customButton", out_.dictionary({{"_0", plainCase(std::get<CustomButton>(thumbnail.value))}})}});
    }

    Node choiceID(const ChoiceID& id) {
        std::vector<Node> files;
        files.reserve(id.descriptor.files.size());
        for (const auto& file : id.descriptor.files) files.push_back(url(file));
        const Node descriptor = out_.dictionary({{"provider", out_.string(id.descriptor.provider.rawValue)},
                                                 {"identifier", out_.string(id.descriptor.identifier)},
                                                 {"files", out_.array(std::move(files))},
                                                 {"configuration", out_.data(id.descriptor.configuration)}});
        return out_.dictionary({{"id", out_.string(id.id)}, {"descriptor", descriptor}});
    }

    // The id and picture come in as finished nodes, not read from the choice, so that item() can
    // pass the ones it has already made.
    Node choice(const ChoiceDescriptor& choice, const Node& id, const Node& picture) {
        Entries entries = {{"id", id},
                           {"provider", out_.string(choice.provider.rawValue)},
                           {"identifier", out_.string(choice.identifier)}};
        if (choice.name) entries.emplace_back("name", out_.string(*choice.name));
        entries.emplace_back("localizedDescription", out_.string(choice.localizedDescription));
        entries.emplace_back("thumbnail", picture);
        entries.emplace_back("isDownloaded", out_.boolean(choice.isDownloaded));
        std::vector<Node> options;
        // An option has no fields, so only the number of options is carried: two options give [{},
        // {}].
        for (std::size_t i = 0; i < choice.options.size(); ++i) options.push_back(out_.dictionary({}));
        entries.emplace_back("options", out_.array(std::move(options)));
        return out_.dictionary(std::move(entries));
    }

    Node item(const SettingsItem& item) {
        const Node id = choiceID(item.id);
        const Node picture = thumbnail(item.thumbnail);
        // The item's nodes are reused only if the choice's own id and thumbnail equal the item's;
        // a choice that differs gets nodes of its own, so sharing never changes the content.
        const Node chosen = choice(item.choice, item.choice.id == item.id ? id : choiceID(item.choice.id),
                                   item.choice.thumbnail == item.thumbnail ? picture : thumbnail(item.choice.thumbnail));
        return out_.dictionary({{"id", id},
                                {"localizedName", out_.string(item.localizedName)},
                                {"thumbnail", picture},
                                {"choice", chosen},
                                {"contentBadge", plainCase(item.contentBadge)},
                                {"showInTopLevel", out_.boolean(item.showInTopLevel)},
                                {"sortOrder", out_.integer(item.sortOrder)},
                                {"disposability", plainCase(item.disposability)}});
    }

    // The five fields that every group has are written first, then the optional ones that are set.
    // An optional holding an empty or false value still counts as set: shouldHideItemLabels =
    // false is written, whereas an unset one leaves no key.
    Node group(const SettingsGroup& group) {
        std::vector<Node> items;
        items.reserve(group.items.size());
        for (const auto& entry : group.items) items.push_back(item(entry));
        Entries entries = {{"id", out_.dictionary({{"id", out_.string(group.id.id)}})},
                           {"items", out_.array(std::move(items))},
                           {"localizedName", out_.string(group.localizedName)},
                           {"disposability", plainCase(group.disposability)},
                           {"sortOrder", out_.integer(group.sortOrder)}};
        if (group.sortID) entries.emplace_back("sortID", out_.dictionary({{"id", out_.string(group.sortID->id)}}));
        if (group.allChoiceID) entries.emplace_back("allChoiceID", choiceID(*group.allChoiceID));
        if (group.shouldHideItemLabels) entries.emplace_back("shouldHideItemLabels", out_.boolean(*group.shouldHideItemLabels));
        if (group.contextMenu) {
            std::vector<Node> menu;
            for (const auto& entry : group.contextMenu->items)
                menu.push_back(out_.dictionary({{"identifier", out_.string(entry.identifier)}, {"name", out_.string(entry.name)}}));
            entries.emplace_back("contextMenu", out_.dictionary({{"items", out_.array(std::move(menu))}}));
        }
        // A group's thumbnail is raw bytes and goes out as data, unlike an item's, which is a
        // dictionary naming an image URL or a button.
        if (group.thumbnail) entries.emplace_back("thumbnail", out_.data(*group.thumbnail));
        return out_.dictionary(std::move(entries));
    }

    Node page(const SettingsViewModel& page) {
        std::vector<Node> groups;
        groups.reserve(page.groups.size());
        for (const auto& entry : page.groups) groups.push_back(group(entry));
        return out_.dictionary({{"groups", out_.array(std::move(groups))},
                                {"refreshPolicy", plainCase(page.refreshPolicy)},
                                {"isModificationDisabled", out_.boolean(page.isModificationDisabled)}});
    }

    Builder& out_;
};

// Nodes that are the tree's own values.
struct TreeBuilder {
    using Node = Value;
    Node string(const std::string& text) { return text; }
    // std::int64_t may be long rather than long long, depending on the platform; the cast settles
    // which type the value is built from.
    Node integer(std::int64_t number) { return static_cast<long long>(number); }
    Node boolean(bool flag) { return flag; }
    Node data(const plist::Data& bytes) { return bytes; }
    Node array(std::vector<Node> elements) { return Array(std::move(elements)); }
    Node dictionary(std::vector<std::pair<std::string_view, Node>> entries) {
        Dictionary object;
        object.reserve(entries.size());
        // Keys arrive as views, so each is copied into a string that the dictionary can own.
        for (auto& [key, value] : entries) object.append(std::string(key), std::move(value));
        return object;
    }
};

// Nodes that are objects of the archive being written.
struct ArchiveBuilder {
    using Node = keyed::ObjectReference;
    // Each method below adds an object to this archiver and returns its reference, so using a node
    // twice repeats the reference, not the object.
    keyed::KeyedArchiver& archiver;
    Node string(const std::string& text) { return archiver.archiveString(text); }
    Node integer(std::int64_t number) { return archiver.archiveInteger(number); }
    Node boolean(bool flag) { return archiver.archiveBoolean(flag); }
    Node data(const plist::Data& bytes) { return archiver.archiveData(bytes); }
    Node array(const std::vector<Node>& elements) { return archiver.archiveArray(elements); }
    Node dictionary(const std::vector<keyed::KeyedArchiver::Entry>& entries) { return archiver.archiveDictionary(entries); }
};

}  // namespace

// The enum has a single case, so no table is needed; the enumerator's trailing underscore, there
// because default is a C++ keyword, stays out of the key.
std::string_view caseName(RefreshPolicy) { return "default"; }
std::string_view caseName(ContentBadge value) { return kContentBadgeCases[static_cast<std::size_t>(value)]; }
std::string_view caseName(Disposability value) { return kDisposabilityCases[static_cast<std::size_t>(value)]; }
std::string_view caseName(CustomButton value) { return kCustomButtonCases[static_cast<std::size_t>(value)]; }

Dictionary propertyListTree(const SettingsViewModels& models) {
    TreeBuilder builder;
    // root() always finishes with a dictionary node, so there is one to move out even for a model
    // without pages, which gives an empty dictionary.
    return std::move(*ModelWriter<TreeBuilder>(builder).root(models).dictionary());
}

void ShimViewModelsXPC::encode(keyed::Coder& coder) const {
    keyed::KeyedArchiver* archiver = coder.keyedArchiver();
    if (!archiver) {
        extensionLog("  [ShimXPC] encode error: coder is not NSKeyedArchiver");
        return;
    }
    // The tree's objects go straight into the archive: a large library's tree is never built.
    ArchiveBuilder builder{*archiver};
    // The argument is evaluated before the call, so the whole model is already in the archive when
    // its root's reference is stored under the key.
    archiver->encodeReference(kModelKey, ModelWriter<ArchiveBuilder>(builder).root(value_));
}

}  // namespace orvane::ext
