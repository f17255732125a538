/*
 * Builds the picker's requests to the extension and turns the answers into view models, JSON text
 * or plain success. A model is fetched with requestModel, a video is looked up in it with
 * choiceOf, and the identity found there is what select and remove send back. The functions keep
 * no state: each works on the client, model or reply it is given. Failed calls and unreadable
 * answers come back as errors, while a video that is not offered is an empty optional.
 */
#include "agent/PickerCommand.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "common/Json.h"
#include "platform/wallpaperkit/WallpaperSettingsViewModelsXPC.h"

namespace orvane::agent::PickerCommand {

namespace wk = platform::wallpaperkit;
namespace settings = wk::settings;

namespace {

// Long enough for the extension to make the thumbnails of many new videos first.
constexpr std::chrono::seconds kModelTimeout{60};
constexpr std::chrono::seconds kChoiceTimeout{10};

// An empty reply and a null first argument both count as success. Any other first value is taken
// as a refusal, and its description becomes the error text.
Result<void> sendChoiceRequest(const wk::ExtensionClient& client, const char* selector, wk::ReflectedValue argument) {
    auto reply = client.call(selector, {std::move(argument)}, kChoiceTimeout);
    if (!reply) return reply.error();
    if (!reply->empty() && !reply->front().isNull())
        return commonError(std::string("the extension answered ") + selector + " with " + reply->front().description());
    return {};
}

}  // namespace

wk::ReflectedValue contentTypes() { return wk::host::contentTypeSet({"public.movie"}); }

// The error in second place is looked at before the model, so a reply carrying both fails. A reply
// of one argument can still succeed, because the size is tested before reply[1] is read.
Result<settings::SettingsViewModels> decodeModel(const std::vector<wk::ReflectedValue>& reply) {
    if (reply.size() > 1 && !reply[1].isNull())
        return commonError("the extension answered the picker request with " + reply[1].description());
    if (reply.empty() || reply[0].isNull()) return commonError("the extension answered the picker request with no model");
    auto models = wk::WallpaperSettingsViewModelsXPC::fromReflected(reply[0]);
    if (!models) return models.error();
    return models->viewModels();
}

Result<std::string> modelJson(const settings::SettingsViewModels& models) {
    auto text = json::write(settings::settingsViewModelsJson(models));
    if (!text) return text.error();
    return std::move(text).value();
}

Result<std::string> decodeReply(const std::vector<wk::ReflectedValue>& reply) {
    auto models = decodeModel(reply);
    if (!models) return models.error();
    return modelJson(*models);
}

Result<settings::SettingsViewModels> requestModel(const wk::ExtensionClient& client) {
    auto reply = client.call(kSelector, {contentTypes()}, kModelTimeout);
    if (!reply) return reply.error();
    return decodeModel(*reply);
}

// The desktop page is searched before the screen saver's, and an absent page is skipped. The first
// match wins, so a video on both pages gives the desktop's identity.
std::optional<wk::host::ChoiceIdentity> choiceOf(const settings::SettingsViewModels& models, std::string_view videoID) {
    for (const auto* page : {&models.desktop, &models.screenSaver}) {
        if (!*page) continue;
        for (const auto& group : (*page)->groups) {
            for (const auto& item : group.items) {
                if (item.id.id != videoID) continue;
                const auto& descriptor = item.id.descriptor;
                wk::host::ChoiceIdentity choice{descriptor.provider, descriptor.identifier, {}, descriptor.configuration};
                for (const auto& file : descriptor.files) choice.files.push_back(wk::Url{file});
                return choice;
            }
        }
    }
    return std::nullopt;
}

Result<void> select(const wk::ExtensionClient& client, const wk::host::ChoiceIdentity& choice) {
    return sendChoiceRequest(client, kSelectSelector, wk::host::choiceIDs({choice}));
}

Result<void> remove(const wk::ExtensionClient& client, const wk::host::ChoiceIdentity& choice) {
    return sendChoiceRequest(client, kRemoveSelector, wk::host::choiceRequest(choice));
}

}  // namespace orvane::agent::PickerCommand
