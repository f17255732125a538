#pragma once
// The host's class that carries an extension's picker model: made by the keyed unarchiver
// from the model's property-list tree under "WallpaperSettingsViewModels", and crossing the
// connection as an object of that class whose property "viewModels" holds the same tree.

#include <memory>
#include <string_view>

#include "common/PlistValue.h"
#include "common/Result.h"
#include "platform/wallpaperkit/KeyedUnarchiver.h"
#include "platform/wallpaperkit/SettingsViewModels.h"

namespace orvane::platform::wallpaperkit {

class WallpaperSettingsViewModelsXPC final : public DecodedHostObject {
public:
    static constexpr std::string_view kClassName = "WallpaperSettingsViewModelsXPC";
    static constexpr std::string_view kArchiveKey = "WallpaperSettingsViewModels";
    static constexpr std::string_view kViewModelsLabel = "viewModels";

    // Fails when the tree is not a model the host can read.
    static Result<WallpaperSettingsViewModelsXPC> fromTree(plist::Dictionary tree);
    // The object as it arrived over the connection.
    static Result<WallpaperSettingsViewModelsXPC> fromReflected(const ReflectedValue& value);
    // The decoding initialiser, for the keyed unarchiver.
    static std::shared_ptr<DecodedHostObject> decode(KeyedUnarchiver& coder);

    const settings::SettingsViewModels& viewModels() const { return models_; }

    std::string_view className() const override { return kClassName; }
    ReflectedValue reflect() const override;
    ReflectedValue takeReflected() override;

private:
    WallpaperSettingsViewModelsXPC(plist::Dictionary tree, settings::SettingsViewModels models)
        : tree_(std::move(tree)), models_(std::move(models)) {}

    plist::Dictionary tree_;
    settings::SettingsViewModels models_;
};

}  // namespace orvane::platform::wallpaperkit
