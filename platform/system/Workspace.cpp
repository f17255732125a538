/*
 * Hands a URL to the configured opener as a detached process; the result tells only whether the
 * launch succeeded.
 */
#include "platform/system/Workspace.h"

#include <string>

#include "platform/system/Settings.h"

namespace orvane::platform::system::Workspace {

bool open(std::string_view url, std::function<void(const ProcessResult&)> onExit) {
    return ProcessRunner::launchDetached(settings::urlOpenerCommand(), {std::string(url)}, std::move(onExit)).ok();
}

}  // namespace orvane::platform::system::Workspace
