#pragma once
// The host's class that carries an extension's picker model: made by the keyed unarchiver
// from the model's property-list tree under "WallpaperSettingsViewModels", and crossing the
// connection as an object of that class whose property "viewModels" holds the same tree.
//
// The unarchiver's object only checks the tree (it mostly just crosses the connection) and
// builds the model the first time someone asks for it; one read from a connection builds it
// at once.

#include <memory>
#include <mutex>
#include <optional>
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

    // Fails when the tree is not a model the host can read; the model is built at once.
    static Result<WallpaperSettingsViewModelsXPC> fromTree(plist::Dictionary tree);
    // The object as it arrived over the connection.
    static Result<WallpaperSettingsViewModelsXPC> fromReflected(const ReflectedValue& value);
    // The decoding initialiser, for the keyed unarchiver.
    static std::shared_ptr<DecodedHostObject> decode(KeyedUnarchiver& coder);

    // Not for an object whose contents were taken (takeReflected).
    const settings::SettingsViewModels& viewModels() const;

    std::string_view className() const override { return kClassName; }
    ReflectedValue reflect() const override;
    ReflectedValue takeReflected() override;

private:
    // The model, built once from the tree (which has been checked by then).
    struct Model {
        std::once_flag built;
        settings::SettingsViewModels value;
    };

    WallpaperSettingsViewModelsXPC(plist::Dictionary tree, std::optional<settings::SettingsViewModels> models);

    plist::Dictionary tree_;
    std::shared_ptr<Model> model_;
};

}  // namespace orvane::platform::wallpaperkit
