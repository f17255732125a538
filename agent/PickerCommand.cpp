/*
 * Supplies the argument of the picker request and turns the reply into text: reflected value, then
 * view models, then JSON. Each step hands its error on to the caller.
 */
#include "agent/PickerCommand.h"

#include <nlohmann/json.hpp>

#include "common/Json.h"
#include "platform/wallpaperkit/HostObjects.h"
#include "platform/wallpaperkit/WallpaperSettingsViewModelsXPC.h"

namespace orvane::agent::PickerCommand {

namespace wk = platform::wallpaperkit;

wk::ReflectedValue contentTypes() { return wk::host::contentTypeSet({"public.movie"}); }

Result<std::string> decodeReply(const std::vector<wk::ReflectedValue>& reply) {
    // The error argument is checked before the model, so a reply carrying both counts as failed. A
    // reply with one argument has no error to check.
    if (reply.size() > 1 && !reply[1].isNull())
        return commonError("the extension answered the picker request with " + reply[1].description());
    if (reply.empty() || reply[0].isNull()) return commonError("the extension answered the picker request with no model");
    auto models = wk::WallpaperSettingsViewModelsXPC::fromReflected(reply[0]);
    if (!models) return models.error();
    auto text = json::write(wk::settings::settingsViewModelsJson(models->viewModels()));
    if (!text) return text.error();
    return std::move(text).value();
}

}  // namespace orvane::agent::PickerCommand
