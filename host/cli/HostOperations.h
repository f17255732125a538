#pragma once
// The steps of the host tool's commands that touch files, displays or the running system,
// one call each, so that the command sequences stay in one place and can be driven by a
// scripted stand-in in tests. The pure store logic is called directly by the sequences.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/PlistValue.h"
#include "common/Result.h"
#include "host/store/WallpaperDisplaySelection.h"

namespace orvane::host {

class HostOperations {
public:
    virtual ~HostOperations() = default;

    // The UUID texts of the selected online displays in the system's order (every online
    // display when there is no selection).
    virtual Result<std::vector<std::string>> displayUUIDs(
        const std::optional<WallpaperDisplaySelection::Selection>& selection) = 0;
    // The store without this system's edit in force.
    virtual Result<plist::Dictionary> baseline() = 0;
    // The store file as it is now.
    virtual Result<plist::Dictionary> readStore() = 0;
    // The journal's records; none without a journal.
    virtual Result<plist::Array> records() = 0;
    // Saves the desktop picture that each display shows without this system's edit. Calls
    // `picturesInHand` once, from any thread, when every display has its picture and only
    // running out of memory or a failing write of the pictures could still fail the step; never
    // when a display has none.
    virtual Result<void> preserveDesktops(const std::vector<std::string>& displays,
                                          const std::function<void()>& picturesInHand) = 0;
    // Checks the identifier and the video without writing anything. Runs on a thread of its own
    // beside preserveDesktops.
    virtual Result<void> checkVideo(const std::string& videoPath, const std::string& id) = 0;
    // Copies the video checked by checkVideo into the extension's library; returns the slot
    // under which it was staged, never one of `protectedIDs`. Called inside withStoreLock.
    virtual Result<std::string> stageVideo(const std::string& videoPath, const std::string& id, const std::string& name,
                                           const std::set<std::string>& protectedIDs) = 0;
    // Runs on a thread of its own once checkVideo has passed and preserveDesktops has every
    // picture in hand, beside the rest of the pictures and the staging.
    virtual Result<void> registerExtension() = 0;
    // Posts the short notification name under the system's prefix.
    virtual void notify(std::string_view name) = 0;
    // Makes ready what notify needs, posting nothing; runs on a thread of its own beside the
    // steps before the first notify, which waits for it where it must. A stand-in may do nothing.
    virtual void prepareNotify() {}
    // Runs the body while holding the store lock, which is taken without waiting.
    virtual Result<void> withStoreLock(const std::function<Result<void>()>& body) = 0;
    // Makes the edit of an applyStoreEdit with the same arguments ready while the registration
    // may still run: it reads, computes and writes hidden files only, so nothing of the edit is
    // seen before applyStoreEdit. Called inside withStoreLock; a stand-in may do nothing.
    virtual void prepareStoreEdit(const std::string& slot, const std::vector<std::string>& displays, bool all) {
        (void)slot, (void)displays, (void)all;
    }
    // The journalled, verified store edit; called inside withStoreLock.
    virtual Result<void> applyStoreEdit(const std::string& slot, const std::vector<std::string>& displays, bool all) = 0;
    // Undoes the edit in force; called inside withStoreLock.
    virtual Result<void> restoreStoreEdit() = 0;
    // Removes staged videos whose slot is not kept; called inside withStoreLock.
    virtual Result<void> removeObsoleteSlots(const std::set<std::string>& keeping) = 0;
};

}  // namespace orvane::host
