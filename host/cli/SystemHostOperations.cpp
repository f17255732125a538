#include "host/cli/SystemHostOperations.h"

#include "host/runtime/WallpaperRuntime.h"
#include "host/staging/DesktopPreservation.h"
#include "host/staging/LockScreenVideoLibrary.h"
#include "host/store/LockScreenStoreTransaction.h"

namespace orvane::host {

Result<std::vector<std::string>> SystemHostOperations::displayUUIDs(
    const std::optional<WallpaperDisplaySelection::Selection>& selection) {
    return WallpaperRuntime::displayUUIDs(selection);
}

Result<plist::Dictionary> SystemHostOperations::baseline() { return LockScreenStoreTransaction::baseline(); }

Result<plist::Dictionary> SystemHostOperations::readStore() {
    return LockScreenStoreTransaction::read(WallpaperRuntime::index());
}

Result<plist::Array> SystemHostOperations::records() { return LockScreenStoreTransaction::records(); }

Result<void> SystemHostOperations::preserveDesktops(const std::vector<std::string>& displays) {
    return DesktopPreservation::prepare(displays);
}

Result<std::string> SystemHostOperations::stageVideo(const std::string& videoPath, const std::string& id,
                                                     const std::string& name,
                                                     const std::set<std::string>& protectedIDs) {
    return LockScreenVideoLibrary::prepare(videoPath, id, name, protectedIDs);
}

Result<void> SystemHostOperations::registerExtension() { return WallpaperRuntime::registerExtension(); }

void SystemHostOperations::notify(std::string_view name) { WallpaperRuntime::notify(name); }

Result<void> SystemHostOperations::withStoreLock(const std::function<Result<void>()>& body) {
    return WallpaperRuntime::withStoreLock(body);
}

Result<void> SystemHostOperations::applyStoreEdit(const std::string& slot, const std::vector<std::string>& displays,
                                                  bool all) {
    return LockScreenStoreTransaction::apply(slot, displays, all);
}

Result<void> SystemHostOperations::restoreStoreEdit() { return LockScreenStoreTransaction::restore(); }

Result<void> SystemHostOperations::removeObsoleteSlots(const std::set<std::string>& keeping) {
    return LockScreenVideoLibrary::removeObsoleteSlots(keeping);
}

}  // namespace orvane::host
