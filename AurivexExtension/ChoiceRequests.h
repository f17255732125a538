#pragma once
// The picker's requests about choices rather than surfaces: the user removed a video, picked
// one, or chose an item of the extension's context menu. The host hands back the id that the
// picker model gave each choice inside objects whose text description reads
// `identifier: "<id>"`, which is where removal and selection find it.
//
// Removal and selection run on the lifecycle queue (the handler puts them there), so they
// never interleave with acquisition or teardown; the context-menu action runs on the
// request's own thread. None of them fails towards the host.

#include <optional>
#include <string_view>

#include "platform/wallpaperkit/Connection.h"
#include "platform/wallpaperkit/ReflectedValue.h"

namespace orvane::ext::ChoiceRequests {

using platform::wallpaperkit::ReflectedValue;
using platform::wallpaperkit::RemoteProxy;

inline constexpr std::string_view kAddVideoMenuItem = "add-video";
inline constexpr std::string_view kAddVideoURL = "orvane://wallpaper/add-video";

// Deletes the video, stops and forgets every surface that shows it (then clears the choice if
// it was the current one and rewrites the state file), and asks the host (through
// `agentProxy`, when there is one) to drop its snapshots.
void removeChoice(const ReflectedValue& request, const std::optional<RemoteProxy>& agentProxy);

// Records the chosen video as the current one, when the library has it, in the state file
// too, and asks the host to drop its snapshots. No surface changes: a surface changes its video only when the host
// acquires it again with the new choice.
void selectedChoicesDidChange(const ReflectedValue& choiceIDs, const std::optional<RemoteProxy>& agentProxy);

// "add-video" opens the companion application's URL; any other item is only logged.
void invokeContextMenuAction(const ReflectedValue& menuItemID);

}  // namespace orvane::ext::ChoiceRequests
