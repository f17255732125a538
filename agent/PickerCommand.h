#pragma once
// The control tool's `picker` command: what the extension answered to the host's request for
// its settings view models, decoded as the host decodes it and shown as JSON
// (platform/wallpaperkit/SettingsViewModels.h describes the form).

#include <vector>

#include <string>

#include "common/Result.h"
#include "platform/wallpaperkit/ReflectedValue.h"

namespace orvane::agent::PickerCommand {

inline constexpr const char* kSelector = "provideSettingsViewModelsWithContentTypes:reply:";

// The request's one argument: the content types the picker shows.
platform::wallpaperkit::ReflectedValue contentTypes();

// The reply's arguments (the model object, an error) as the model's compact JSON text. Fails
// when the extension answered an error, no model, or a model the host cannot read.
Result<std::string> decodeReply(const std::vector<platform::wallpaperkit::ReflectedValue>& reply);

}  // namespace orvane::agent::PickerCommand
