#pragma once
// The desktop's workspace as the system uses it: opening a URL with the application that
// claims its scheme. The opener (xdg-open unless the settings name another) gets the URL as
// its one argument, never through a shell, and runs on by itself.

#include <functional>
#include <string_view>

#include "platform/system/ProcessRunner.h"

namespace orvane::platform::system::Workspace {

// True when the opener was started; `onExit`, when given, hears how it ended.
bool open(std::string_view url, std::function<void(const ProcessResult&)> onExit = {});

}  // namespace orvane::platform::system::Workspace
