#pragma once
// The host's side of the system picker, as the agent and its control tool use it: asking the
// extension for its settings view models and decoding them as the host decodes them (shown as
// JSON, platform/wallpaperkit/SettingsViewModels.h describes the form), and the choice
// requests the host sends back about a video the picker offered: its selection and its removal.
//
// The host can only name what the picker showed it, so a choice is always taken from a model
// the extension answered: its identity is the item's ChoiceID as the model carries it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "platform/wallpaperkit/ExtensionClient.h"
#include "platform/wallpaperkit/HostObjects.h"
#include "platform/wallpaperkit/ReflectedValue.h"
#include "platform/wallpaperkit/SettingsViewModels.h"

namespace orvane::agent::PickerCommand {

inline constexpr const char* kSelector = "provideSettingsViewModelsWithContentTypes:reply:";
inline constexpr const char* kSelectSelector = "selectedChoicesDidChangeFor:reply:";
inline constexpr const char* kRemoveSelector = "removeChoiceRequestWithChoiceRequest:reply:";

// The request's one argument: the content types the picker shows.
platform::wallpaperkit::ReflectedValue contentTypes();

// The reply's arguments (the model object, an error) as the host reads them. Fails when the
// extension answered an error, no model, or a model the host cannot read.
Result<platform::wallpaperkit::settings::SettingsViewModels> decodeModel(
    const std::vector<platform::wallpaperkit::ReflectedValue>& reply);
// A model as its compact JSON text.
Result<std::string> modelJson(const platform::wallpaperkit::settings::SettingsViewModels& models);
// The reply's model as its compact JSON text.
Result<std::string> decodeReply(const std::vector<platform::wallpaperkit::ReflectedValue>& reply);

// Asks the extension behind `client` for its model (thumbnails still to make may take a while).
Result<platform::wallpaperkit::settings::SettingsViewModels> requestModel(
    const platform::wallpaperkit::ExtensionClient& client);

// The choice of the item whose ChoiceID names `videoID`, on either page; nothing when the
// picker offers no such video.
std::optional<platform::wallpaperkit::host::ChoiceIdentity> choiceOf(
    const platform::wallpaperkit::settings::SettingsViewModels& models, std::string_view videoID);

// Tells the extension that the user picked `choice`, or removed it, and waits for its answer.
Result<void> select(const platform::wallpaperkit::ExtensionClient& client,
                    const platform::wallpaperkit::host::ChoiceIdentity& choice);
Result<void> remove(const platform::wallpaperkit::ExtensionClient& client,
                    const platform::wallpaperkit::host::ChoiceIdentity& choice);

}  // namespace orvane::agent::PickerCommand
