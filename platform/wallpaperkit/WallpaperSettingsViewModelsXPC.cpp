/*
 * Converts the picker model between its property-list tree, its decoded form and the reflected
 * object that crosses the connection. Both ways in validate the tree before an object exists: the
 * unarchiver path checks it and defers building, while the connection path decodes it straight
 * away. The tree stays the source for reflection, and the decoded model sits beside it in shared
 * storage filled at most once.
 */
#include "platform/wallpaperkit/WallpaperSettingsViewModelsXPC.h"

#include <string>

namespace orvane::platform::wallpaperkit {

namespace {

Error modelError(std::string message) { return Error{kKeyedArchiveErrorDomain, 2, std::move(message)}; }

}  // namespace

WallpaperSettingsViewModelsXPC::WallpaperSettingsViewModelsXPC(plist::Dictionary tree,
                                                               std::optional<settings::SettingsViewModels> models)
    : tree_(std::move(tree)), model_(std::make_shared<Model>()) {
    // Uses up the once-flag when a model is supplied, so that viewModels() returns it instead of
    // decoding again. The flag can be neither copied nor moved; keeping it behind a shared_ptr
    // leaves the object movable.
    if (models) std::call_once(model_->built, [&] { model_->value = std::move(*models); });
}

Result<WallpaperSettingsViewModelsXPC> WallpaperSettingsViewModelsXPC::fromTree(plist::Dictionary tree) {
    auto models = settings::decodeSettingsViewModels(tree);
    if (!models) return models.error();
    return WallpaperSettingsViewModelsXPC(std::move(tree), std::move(models).value());
}

const settings::SettingsViewModels& WallpaperSettingsViewModelsXPC::viewModels() const {
    // Concurrent first callers wait here until one of them has built the model. It reads tree_, so
    // a first call after takeReflected() would find the tree moved away.
    std::call_once(model_->built, [this] {
        // Checked when the object was made, so this decodes.
        if (auto models = settings::decodeSettingsViewModels(tree_)) model_->value = std::move(models).value();
    });
    return model_->value;
}

Result<WallpaperSettingsViewModelsXPC> WallpaperSettingsViewModelsXPC::fromReflected(const ReflectedValue& value) {
    const ObjectValue* object = value.asObject();
    if (!object || object->className != kClassName)
        return modelError("expected a " + std::string(kClassName) + ", found " + value.description());
    for (const auto& property : object->properties) {
        if (property.label != kViewModelsLabel) continue;
        const plist::Dictionary* tree = property.value.asDictionary();
        // A property with the right label but no dictionary ends the search and gives the same
        // error as a missing one.
        if (!tree) break;
        return fromTree(*tree);
    }
    return modelError(std::string(kClassName) + " without its view models");
}

std::shared_ptr<DecodedHostObject> WallpaperSettingsViewModelsXPC::decode(KeyedUnarchiver& coder) {
    auto decoded = coder.decodeObject(kArchiveKey);
    plist::Value* value = decoded ? std::get_if<plist::Value>(&*decoded) : nullptr;
    plist::Dictionary* tree = value ? value->dictionary() : nullptr;
    if (!tree) {
        // An error the coder already holds is more specific, so it is kept.
        if (!coder.error())
            coder.failWithError(modelError("the archive holds no dictionary under " + std::string(kArchiveKey)));
        return nullptr;
    }
    // Checked while the tree is still in place; it is moved out of `decoded` only after passing.
    if (auto checked = settings::checkSettingsViewModels(*tree); !checked) {
        coder.failWithError(checked.error());
        return nullptr;
    }
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<WallpaperSettingsViewModelsXPC>(
        new WallpaperSettingsViewModelsXPC(std::move(*tree), std::nullopt));
}

ReflectedValue WallpaperSettingsViewModelsXPC::reflect() const {
    return ReflectedValue::object(std::string(kClassName),
                                  {property(std::string(kViewModelsLabel), ReflectedValue::dictionary(tree_))});
}

// Moves the tree out rather than copying it as reflect() does, so a later reflect() no longer has
// the contents.
ReflectedValue WallpaperSettingsViewModelsXPC::takeReflected() {
    // Built without an initializer list, whose elements could only be copied.
    ReflectedProperties properties;
    properties.push_back(property(std::string(kViewModelsLabel), ReflectedValue::dictionary(std::move(tree_))));
    return ReflectedValue::object(std::string(kClassName), std::move(properties));
}

}  // namespace orvane::platform::wallpaperkit
