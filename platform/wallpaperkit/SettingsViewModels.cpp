/*
 * Turns a property-list tree into the picker model, tests a tree without building the model, and
 * renders a built model as JSON. One recursive walk serves the first two: a template flag decides
 * whether texts, bytes and list elements are stored, so both take the same branches and stop at
 * the same value. The walk descends from the pages through groups and items to choices, and shares
 * a path that grows and shrinks with the descent and an error that the first failure fills. The
 * JSON functions mirror that descent over the finished structs and cannot refuse a value. The name
 * tables tie both directions together.
 */
#include "platform/wallpaperkit/SettingsViewModels.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/Base64.h"

namespace orvane::platform::wallpaperkit::settings {

namespace {

// The order of each table must follow its enumeration in the header: decoding casts the position
// of a name to the enumerator, and caseName goes the other way. Reordering one side alone would
// swap cases without any error.
constexpr std::array<std::string_view, 1> kRefreshPolicyCases = {"default"};
constexpr std::array<std::string_view, 3> kContentBadgeCases = {"none", "video", "dynamic"};
constexpr std::array<std::string_view, 3> kDisposabilityCases = {"none", "removable", "purgeable"};
constexpr std::array<std::string_view, 3> kCustomButtonCases = {"addPhotoButton", "addColorButton",
                                                                "shuffleColorsButton"};

// The number of the enumerator is the index, so the value must be a declared one:
// Disposability::purgeable is 2 and gives "purgeable".
template <typename Enum, std::size_t N>
std::string caseName(Enum value, const std::array<std::string_view, N>& names) {
    return std::string(names[static_cast<std::size_t>(value)]);
}

// Walks the tree with the path of the value in hand, so that the one error a failed decode
// reports says where it is; the path is only turned into text when that happens. A decoder
// that does not build checks the tree the same way and fills in no value: texts, bytes and
// list elements are left out.
template <bool Build>
class Decoder {
public:
    // Set by the time any decoding method has answered false, which is what lets the callers of
    // root dereference it without a test. It is not cleared, so a decoder serves one tree.
    std::optional<Error> error;

    // Answers false so that a caller can fail and return in one statement. The path is read here,
    // so this must run while the scopes that lead to the offending value are still alive.
    bool fail(std::string_view what) {
        if (!error) error = commonError("The picker model cannot be decoded at " + pathText() + ": " + std::string(what));
        return false;
    }

    // One step of the path, either a dictionary key or a list index. The key is borrowed from a
    // literal or from a key of the tree, and must outlive the scope that pushed it.
    struct Segment {
        std::string_view key;
        std::size_t index = 0;
        bool isIndex = false;
    };
    // Keeps a step on the path for as long as the value under it is being decoded. The destructor
    // pops on every return, early ones included, so the path stays balanced. A copy would pop a
    // second time and remove the step of an enclosing value, hence the deleted copies.
    class Scope {
    public:
        Scope(Decoder& decoder, Segment segment) : decoder_(decoder) { decoder_.path_.push_back(segment); }
        ~Scope() { decoder_.path_.pop_back(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Decoder& decoder_;
    };
    // Bind the result to a named variable: an unnamed one would be destroyed at the end of its
    // statement, and the step would be gone before the value is decoded.
    Scope at(std::string_view key) { return Scope(*this, Segment{key}); }
    Scope at(std::size_t index) { return Scope(*this, Segment{{}, index, true}); }

    // Answers nullptr after recording the error, so callers just return false on it.
    const plist::Dictionary* dictionary(const plist::Value& value) {
        const plist::Dictionary* dictionary = value.dictionary();
        if (!dictionary) fail("expected a dictionary, found " + std::string(plist::kindName(value.kind())));
        return dictionary;
    }

    // When checking, the type is tested and the text is not copied, so out keeps what it held.
    bool decode(const plist::Value& value, std::string& out) {
        const std::string* text = value.string();
        if (!text) return fail("expected a string, found " + std::string(plist::kindName(value.kind())));
        if constexpr (Build) out = *text;
        return true;
    }
    // Flags and numbers are stored in both modes, since copying them costs next to nothing.
    bool decode(const plist::Value& value, bool& out) {
        const bool* flag = value.boolean();
        if (!flag) return fail("expected a boolean, found " + std::string(plist::kindName(value.kind())));
        out = *flag;
        return true;
    }
    // An integer flagged as unsigned is refused by its flag, without looking at how large it is.
    bool decode(const plist::Value& value, std::int64_t& out) {
        const plist::Integer* number = value.integer();
        if (!number || number->isUnsigned) return fail("expected a signed 64-bit integer");
        out = number->signedValue();
        return true;
    }
    bool decode(const plist::Value& value, plist::Data& out) {
        const plist::Data* bytes = value.data();
        if (!bytes) return fail("expected data, found " + std::string(plist::kindName(value.kind())));
        if constexpr (Build) out = *bytes;
        return true;
    }

    // A field that must be there.
    template <typename T, typename Decode>
    bool required(const plist::Dictionary& object, std::string_view key, T& out, Decode&& decodeValue) {
        // The key goes on the path before the test for its presence, so a missing field is
        // reported under its own name: a URL without its text fails at "url.relative", not at
        // "url".
        const plist::Value* value = object.find(key);
        auto scope = at(key);
        if (!value) return fail("the key is missing");
        return decodeValue(*value, out);
    }
    template <typename T>
    bool required(const plist::Dictionary& object, std::string_view key, T& out) {
        // The type of the field picks the decode overload, so a field with a simple type needs no
        // decoder of its own.
        return required(object, key, out, [this](const plist::Value& v, T& o) { return decode(v, o); });
    }

    template <typename T, typename Decode>
    bool optional(const plist::Dictionary& object, std::string_view key, std::optional<T>& out, Decode&& decodeValue) {
        // An absent key succeeds and leaves out empty. A key that is present must decode in full:
        // a wrong type fails the whole tree rather than counting as absent.
        const plist::Value* value = object.find(key);
        if (!value) return true;
        auto scope = at(key);
        // The value is created before it is decoded, so after a failure the optional can hold a
        // half-filled value. The callers at the top drop the model in that case.
        return decodeValue(*value, out.emplace());
    }
    template <typename T>
    bool optional(const plist::Dictionary& object, std::string_view key, std::optional<T>& out) {
        return optional(object, key, out, [this](const plist::Value& v, T& o) { return decode(v, o); });
    }

    template <typename T, typename Decode>
    bool list(const plist::Value& value, std::vector<T>& out, Decode&& decodeElement) {
        const plist::Array* elements = value.array();
        if (!elements) return fail("expected an array, found " + std::string(plist::kindName(value.kind())));
        if constexpr (!Build) {
            // Nothing is filled in, so one element stands for all.
            T element{};
            // The element is reused without being reset, which works because no decoder reads what
            // its output held before. A new decoder must keep to that.
            for (std::size_t i = 0; i < elements->size(); ++i) {
                auto scope = at(i);
                if (!decodeElement((*elements)[i], element)) return false;
            }
            return true;
        }
        // Sized once up front and then filled in place, so the elements do not move while they are
        // decoded. An empty array gives an empty list.
        out.resize(elements->size());
        for (std::size_t i = 0; i < elements->size(); ++i) {
            auto scope = at(i);
            if (!decodeElement((*elements)[i], out[i])) return false;
        }
        return true;
    }

    // An enumeration case: a dictionary with exactly one entry, the case name, whose payload
    // is a dictionary. Answers the payload, or nullptr after failing.
    template <std::size_t N>
    const plist::Dictionary* enumCase(const plist::Value& value, const std::array<std::string_view, N>& names,
                                      std::size_t& index) {
        // With the badge names, {"video": {}} sets index to 1 and answers the empty payload. An
        // empty dictionary or one with two keys is refused before any name is compared.
        const plist::Dictionary* cases = dictionary(value);
        if (!cases) return nullptr;
        if (cases->size() != 1) {
            fail("expected exactly one enumeration case, found " + std::to_string(cases->size()) + " keys");
            return nullptr;
        }
        const auto& [name, payload] = *cases->begin();
        for (index = 0; index < N; ++index) {
            if (names[index] == name) break;
        }
        // The search ran off the end of the table. The case name is not on the path yet, so the
        // error points at the enumeration value and quotes the name in its text.
        if (index == N) {
            fail("unknown case \"" + name + "\"");
            return nullptr;
        }
        // This scope ends on return and covers just the test that the payload is a dictionary. A
        // caller that reads fields of the payload has to put the case name on the path again.
        auto scope = at(std::string_view(name));
        return dictionary(payload);
    }

    // For cases without a payload of interest: it must still be a dictionary, but entries inside
    // it are ignored.
    template <typename Enum, std::size_t N>
    bool plainCase(const plist::Value& value, const std::array<std::string_view, N>& names, Enum& out) {
        std::size_t index = 0;
        if (!enumCase(value, names, index)) return false;
        out = static_cast<Enum>(index);
        return true;
    }

    // A "base" entry is refused whatever its value is, and before "relative" is looked at. Taking
    // the relative text alone would silently change which URL is meant.
    bool url(const plist::Value& value, std::string& out) {
        const plist::Dictionary* object = dictionary(value);
        if (!object) return false;
        if (object->contains("base")) {
            auto scope = at("base");
            return fail("URLs relative to a base are not part of the picker model");
        }
        return required(*object, "relative", out);
    }

    // The && chains here and below fix the order of the tests, and with it which error is reported
    // when several fields are wrong: here a bad provider hides a bad file list.
    bool descriptor(const plist::Value& value, ChoiceIDDescriptor& out) {
        const plist::Dictionary* object = dictionary(value);
        return object && required(*object, "provider", out.provider) &&
               required(*object, "identifier", out.identifier) &&
               required(*object, "files", out.files,
                        [this](const plist::Value& v, std::vector<std::string>& o) {
                            return list(v, o, [this](const plist::Value& e, std::string& u) { return url(e, u); });
                        }) &&
               required(*object, "configuration", out.configuration);
    }

    bool choiceID(const plist::Value& value, ChoiceID& out) {
        const plist::Dictionary* object = dictionary(value);
        return object && required(*object, "id", out.id) &&
               required(*object, "descriptor", out.descriptor,
                        [this](const plist::Value& v, ChoiceIDDescriptor& o) { return descriptor(v, o); });
    }

    // Index 0 is the image and 1 the custom button, so the order of kCases and the test on index
    // must change together.
    bool thumbnail(const plist::Value& value, Thumbnail& out) {
        static constexpr std::array<std::string_view, 2> kCases = {"image", "customButton"};
        std::size_t index = 0;
        const plist::Dictionary* payload = enumCase(value, kCases, index);
        if (!payload) return false;
        // Puts the case name back on the path for the payload's fields, so that a bad button is
        // reported under "thumbnail.customButton._0".
        auto scope = at(kCases[index]);
        if (index == 0) {
            ImageThumbnail image;
            if (!required(*payload, "url", image.url, [this](const plist::Value& v, std::string& o) { return url(v, o); }))
                return false;
            out.value = std::move(image);
            return true;
        }
        CustomButton button = CustomButton::addPhotoButton;
        if (!required(*payload, "_0", button, [this](const plist::Value& v, CustomButton& o) {
                return plainCase(v, kCustomButtonCases, o);
            }))
            return false;
        out.value = button;
        return true;
    }

    // The struct has no fields, so any dictionary will do. What survives of the options is how
    // many there were.
    bool option(const plist::Value& value, WallpaperOption&) { return dictionary(value) != nullptr; }

    bool choice(const plist::Value& value, ChoiceDescriptor& out) {
        const plist::Dictionary* object = dictionary(value);
        return object &&
               required(*object, "id", out.id, [this](const plist::Value& v, ChoiceID& o) { return choiceID(v, o); }) &&
               required(*object, "provider", out.provider) && required(*object, "identifier", out.identifier) &&
               optional(*object, "name", out.name) &&
               required(*object, "localizedDescription", out.localizedDescription) &&
               required(*object, "thumbnail", out.thumbnail,
                        [this](const plist::Value& v, Thumbnail& o) { return thumbnail(v, o); }) &&
               required(*object, "isDownloaded", out.isDownloaded) &&
               required(*object, "options", out.options, [this](const plist::Value& v, std::vector<WallpaperOption>& o) {
                   return list(v, o, [this](const plist::Value& e, WallpaperOption& w) { return option(e, w); });
               });
    }

    // The item and its nested choice each carry an id, and the two are decoded independently
    // without being compared.
    bool item(const plist::Value& value, SettingsItem& out) {
        const plist::Dictionary* object = dictionary(value);
        return object &&
               required(*object, "id", out.id, [this](const plist::Value& v, ChoiceID& o) { return choiceID(v, o); }) &&
               required(*object, "localizedName", out.localizedName) &&
               required(*object, "thumbnail", out.thumbnail,
                        [this](const plist::Value& v, Thumbnail& o) { return thumbnail(v, o); }) &&
               required(*object, "choice", out.choice,
                        [this](const plist::Value& v, ChoiceDescriptor& o) { return choice(v, o); }) &&
               required(*object, "contentBadge", out.contentBadge,
                        [this](const plist::Value& v, ContentBadge& o) { return plainCase(v, kContentBadgeCases, o); }) &&
               required(*object, "showInTopLevel", out.showInTopLevel) &&
               required(*object, "sortOrder", out.sortOrder) &&
               required(*object, "disposability", out.disposability, [this](const plist::Value& v, Disposability& o) {
                   return plainCase(v, kDisposabilityCases, o);
               });
    }

    // GroupID and GroupSortID: a dictionary holding the id.
    bool wrappedID(const plist::Value& value, std::string& out) {
        const plist::Dictionary* object = dictionary(value);
        return object && required(*object, "id", out);
    }

    bool menuItem(const plist::Value& value, ContextMenuItem& out) {
        const plist::Dictionary* object = dictionary(value);
        return object && required(*object, "identifier", out.identifier) && required(*object, "name", out.name);
    }

    // The "items" wrapper is dropped from the model but stays on the path: a bad entry is reported
    // at, say, "contextMenu.items[1].name".
    bool menu(const plist::Value& value, std::vector<ContextMenuItem>& out) {
        const plist::Dictionary* object = dictionary(value);
        return object && required(*object, "items", out, [this](const plist::Value& v, std::vector<ContextMenuItem>& o) {
                   return list(v, o, [this](const plist::Value& e, ContextMenuItem& m) { return menuItem(e, m); });
               });
    }

    // The items are decoded before the group's own name, so a fault deep in an item is reported
    // ahead of a missing "localizedName".
    bool group(const plist::Value& value, SettingsGroup& out) {
        const plist::Dictionary* object = dictionary(value);
        return object &&
               required(*object, "id", out.id, [this](const plist::Value& v, std::string& o) { return wrappedID(v, o); }) &&
               required(*object, "items", out.items,
                        [this](const plist::Value& v, std::vector<SettingsItem>& o) {
                            return list(v, o, [this](const plist::Value& e, SettingsItem& i) { return item(e, i); });
                        }) &&
               required(*object, "localizedName", out.localizedName) &&
               required(*object, "disposability", out.disposability,
                        [this](const plist::Value& v, Disposability& o) { return plainCase(v, kDisposabilityCases, o); }) &&
               required(*object, "sortOrder", out.sortOrder) &&
               optional(*object, "sortID", out.sortID,
                        [this](const plist::Value& v, std::string& o) { return wrappedID(v, o); }) &&
               optional(*object, "allChoiceID", out.allChoiceID,
                        [this](const plist::Value& v, ChoiceID& o) { return choiceID(v, o); }) &&
               optional(*object, "shouldHideItemLabels", out.shouldHideItemLabels) &&
               optional(*object, "contextMenu", out.contextMenu,
                        [this](const plist::Value& v, std::vector<ContextMenuItem>& o) { return menu(v, o); }) &&
               optional(*object, "thumbnail", out.thumbnail);
    }

    bool page(const plist::Value& value, SettingsViewModel& out) {
        const plist::Dictionary* object = dictionary(value);
        return object &&
               required(*object, "groups", out.groups,
                        [this](const plist::Value& v, std::vector<SettingsGroup>& o) {
                            return list(v, o, [this](const plist::Value& e, SettingsGroup& g) { return group(e, g); });
                        }) &&
               required(*object, "refreshPolicy", out.refreshPolicy,
                        [this](const plist::Value& v, RefreshPolicy& o) { return plainCase(v, kRefreshPolicyCases, o); }) &&
               required(*object, "isModificationDisabled", out.isModificationDisabled);
    }

    // Both pages are optional, so an empty dictionary is valid and gives models without pages. The
    // desktop page comes first, and if it fails the screen saver page is not looked at.
    bool root(const plist::Dictionary& object, SettingsViewModels& out) {
        const auto decodePage = [this](const plist::Value& v, SettingsViewModel& o) { return page(v, o); };
        return optional(object, "desktop", out.desktop, decodePage) &&
               optional(object, "screenSaver", out.screenSaver, decodePage);
    }

private:
    // An index attaches directly and a key takes a dot unless it is first: the steps screenSaver,
    // groups, 1, sortOrder become "screenSaver.groups[1].sortOrder".
    std::string pathText() const {
        std::string text;
        for (const Segment& segment : path_) {
            if (segment.isIndex) {
                text += "[" + std::to_string(segment.index) + "]";
            } else {
                if (!text.empty()) text += ".";
                text += segment.key;
            }
        }
        return text.empty() ? std::string("the root") : text;
    }

    std::vector<Segment> path_;
};

// The variant has two alternatives, so what is not an image is a button and std::get finds it.
json::Json thumbnailJson(const Thumbnail& thumbnail) {
    if (const auto* image = std::get_if<ImageThumbnail>(&thumbnail.value)) return json::Json{{"image", image->url}};
    return json::Json{{"customButton", caseName(std::get<CustomButton>(thumbnail.value), kCustomButtonCases)}};
}

// The configuration is raw bytes, which a JSON string cannot hold as they are, hence the base64
// text.
json::Json choiceIDJson(const ChoiceID& id) {
    return json::Json{{"id", id.id},
                      {"descriptor",
                       {{"provider", id.descriptor.provider},
                        {"identifier", id.descriptor.identifier},
                        {"files", id.descriptor.files},
                        {"configuration", base64::encode(id.descriptor.configuration)}}}};
}

json::Json choiceJson(const ChoiceDescriptor& choice) {
    json::Json object = {{"id", choiceIDJson(choice.id)},
                         {"provider", choice.provider},
                         {"identifier", choice.identifier},
                         {"localizedDescription", choice.localizedDescription},
                         {"thumbnail", thumbnailJson(choice.thumbnail)},
                         {"isDownloaded", choice.isDownloaded},
                         {"options", json::Json::array()}};
    // Writes one empty object per option, so the length of the array still shows how many options
    // the choice has.
    for (std::size_t i = 0; i < choice.options.size(); ++i) object["options"].push_back(json::Json::object());
    if (choice.name) object["name"] = *choice.name;
    return object;
}

json::Json itemJson(const SettingsItem& item) {
    return json::Json{{"id", choiceIDJson(item.id)},
                      {"localizedName", item.localizedName},
                      {"thumbnail", thumbnailJson(item.thumbnail)},
                      {"choice", choiceJson(item.choice)},
                      {"contentBadge", caseName(item.contentBadge, kContentBadgeCases)},
                      {"showInTopLevel", item.showInTopLevel},
                      {"sortOrder", item.sortOrder},
                      {"disposability", caseName(item.disposability, kDisposabilityCases)}};
}

json::Json groupJson(const SettingsGroup& group) {
    // Starts as an explicit array: a default Json is null, and a group without items would then
    // show null instead of [].
    json::Json items = json::Json::array();
    for (const auto& item : group.items) items.push_back(itemJson(item));
    json::Json object = {{"id", group.id},
                         {"items", std::move(items)},
                         {"localizedName", group.localizedName},
                         {"disposability", caseName(group.disposability, kDisposabilityCases)},
                         {"sortOrder", group.sortOrder}};
    if (group.sortID) object["sortID"] = *group.sortID;
    if (group.allChoiceID) object["allChoiceID"] = choiceIDJson(*group.allChoiceID);
    // Tests presence, not the flag itself: a flag that is present and false is written as false.
    if (group.shouldHideItemLabels) object["shouldHideItemLabels"] = *group.shouldHideItemLabels;
    // A menu that is present but has no entries gives [], which keeps it distinct from a group
    // without a menu.
    if (group.contextMenu) {
        json::Json menu = json::Json::array();
        for (const auto& entry : *group.contextMenu) menu.push_back({{"identifier", entry.identifier}, {"name", entry.name}});
        object["contextMenu"] = std::move(menu);
    }
    if (group.thumbnail) object["thumbnail"] = base64::encode(*group.thumbnail);
    return object;
}

json::Json pageJson(const SettingsViewModel& page) {
    json::Json groups = json::Json::array();
    for (const auto& group : page.groups) groups.push_back(groupJson(group));
    return json::Json{{"groups", std::move(groups)},
                      {"refreshPolicy", caseName(page.refreshPolicy, kRefreshPolicyCases)},
                      {"isModificationDisabled", page.isModificationDisabled}};
}

}  // namespace

// Fields decoded before a failure are dropped with the local models, so the caller gets either a
// complete model or the error. The error owns its text and does not refer to the tree.
Result<SettingsViewModels> decodeSettingsViewModels(const plist::Dictionary& tree) {
    Decoder<true> decoder;
    SettingsViewModels models;
    if (!decoder.root(tree, models)) return *decoder.error;
    return models;
}

// The walk still needs somewhere to write flags, numbers and the pages it enters, which is all
// that this throwaway model receives. Its lists and texts stay empty, so a large tree is tested
// without being copied.
Result<void> checkSettingsViewModels(const plist::Dictionary& tree) {
    Decoder<false> decoder;
    SettingsViewModels unused;
    if (!decoder.root(tree, unused)) return *decoder.error;
    return {};
}

json::Json settingsViewModelsJson(const SettingsViewModels& models) {
    // Starts as an object so that models without any page come out as {} and not null.
    json::Json object = json::Json::object();
    if (models.desktop) object["desktop"] = pageJson(*models.desktop);
    if (models.screenSaver) object["screenSaver"] = pageJson(*models.screenSaver);
    return object;
}

}  // namespace orvane::platform::wallpaperkit::settings
