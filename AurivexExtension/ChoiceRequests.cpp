/*
 * Carries out the host's requests to remove a video, to make one current and to run a context menu
 * action. The first two find the video's identifier in the printed form of the reflected request,
 * update the shared library, registry and preferences, and then ask the host to drop its
 * snapshots. Nothing is returned to the caller: a request that cannot be understood is logged and
 * leaves the state unchanged.
 */
#include "AurivexExtension/ChoiceRequests.h"

#include <string>
#include <vector>

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/VideoLibrary.h"
#include "AurivexExtension/WallpaperIDProbe.h"
#include "AurivexExtension/WallpaperPrefs.h"
#include "AurivexExtension/WallpaperState.h"
#include "platform/system/Workspace.h"

namespace orvane::ext::ChoiceRequests {

namespace {

// The host's snapshots of a removed or newly chosen video are stale; its answer matters only
// for the log.
void invalidateSnapshots(const std::optional<RemoteProxy>& agentProxy, std::string tag) {
    // Covers both a missing proxy and one that is present but tests false.
    if (!agentProxy || !*agentProxy) return;
    agentProxy->send("invalidateSnapshotsWithReply:", {},
                     [tag = std::move(tag)](Result<std::vector<ReflectedValue>> reply) {
                         std::optional<std::string> error;
                         // Failure shows in two ways: the call itself fails, or the first returned
                         // value is not null. An empty reply or a null first value counts as
                         // success.
                         if (!reply) {
                             error = reply.error().message;
                         } else if (!reply->empty() && !reply->front().isNull()) {
                             error = reply->front().description();
                         }
                         if (error) extensionLog("  [" + tag + "] invalidateSnapshots error: " + *error);
                     });
}

}  // namespace

void removeChoice(const ReflectedValue& request, const std::optional<RemoteProxy>& agentProxy) {
    extensionLog("=== REMOVE CHOICE REQUEST ===");
    std::optional<std::string> id;
    if (request.asObject()) id = extractIdentifier(request.description());
    if (!id) {
        extensionLog("  [Remove] Could not extract video ID from request");
        return;
    }
    extensionLog("  [Remove] Removing video: " + *id);
    VideoLibrary::shared().removeVideo(*id);

    WallpaperState& registry = WallpaperState::shared();
    const auto removed = registry.removeContexts(*id);
    if (!removed.empty()) {
        // Another video may be current while the removed one still had renderers; its id and
        // thumbnail are then kept.
        if (registry.currentVideoID() == id) {
            registry.setCurrentVideoID(std::nullopt);
            registry.setCachedThumbnailURL(std::nullopt);
        }
        WallpaperPrefs::shared().updateCurrentVideo();
        extensionLog("  [Remove] Stopped " + std::to_string(removed.size()) + " renderer(s) for removed video");
    }
    // Sent even when no renderer was showing the video, since the host may still hold snapshots of
    // it.
    invalidateSnapshots(agentProxy, "Remove");
}

void selectedChoicesDidChange(const ReflectedValue& choiceIDs, const std::optional<RemoteProxy>& agentProxy) {
    extensionLog("=== SELECTED CHOICES DID CHANGE ===");
    std::optional<std::string> id;
    if (choiceIDs.asObject()) {
        choiceIDs.forEachStoredProperty([&id](const std::optional<std::string>&, const ReflectedValue& value) {
            // Returning true for each property keeps the walk going, so a later identifier
            // replaces an earlier one: with A and then B, B is chosen.
            if (auto found = extractIdentifier(value.description())) id = std::move(found);
            return true;
        });
    }
    if (!id) {
        extensionLog("selectedChoicesDidChange: unknown choice nil");
        return;
    }
    // Checked before anything is changed, so an identifier the library does not know leaves the
    // current video as it was.
    if (!VideoLibrary::shared().entry(*id)) {
        extensionLog("selectedChoicesDidChange: unknown video " + *id);
        return;
    }
    extensionLog("=== CHOICE CHANGED === videoID: " + *id);
    WallpaperState& registry = WallpaperState::shared();
    registry.setCurrentVideoID(*id);
    // The cached thumbnail belongs to the previous choice and must not be shown for the new one.
    registry.setCachedThumbnailURL(std::nullopt);
    WallpaperPrefs::shared().updateCurrentVideo();
    invalidateSnapshots(agentProxy, "Choice");
}

void invokeContextMenuAction(const ReflectedValue& menuItemID) {
    const std::string* text = menuItemID.asString();
    // An identifier that is not a plain string is compared by its printed form.
    const std::string id = text ? *text : menuItemID.description();
    extensionLog("=== CONTEXT MENU ACTION === identifier: " + id);
    if (id != kAddVideoMenuItem) return;
    extensionLog("  Launching companion app via NSWorkspace");
    // The result is only logged; a failed launch is not reported to the host from here.
    const bool opened = platform::system::Workspace::open(kAddVideoURL);
    extensionLogVerbose([opened] { return std::string("  NSWorkspace.open = ") + (opened ? "true" : "false"); });
}

}  // namespace orvane::ext::ChoiceRequests
