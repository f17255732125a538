#include "host/cli/SystemHostOperations.h"

#include "host/runtime/WallpaperRuntime.h"
#include "host/store/LockScreenStoreTransaction.h"

namespace orvane::host {

namespace {

// The staging steps (desktop preservation and the video library) are not part of this build
// yet; a step that needs them says so plainly rather than pretend it ran.
Error notBuilt(std::string_view step) {
    return WallpaperRuntime::failure("OrvaneWallpaperHost cannot " + std::string(step) +
                                     " in this build: desktop preservation and video staging are not built yet");
}

}  // namespace

Result<std::vector<std::string>> SystemHostOperations::displayUUIDs(
    const std::optional<WallpaperDisplaySelection::Selection>& selection) {
    return WallpaperRuntime::displayUUIDs(selection);
}

Result<plist::Dictionary> SystemHostOperations::baseline() { return LockScreenStoreTransaction::baseline(); }

Result<plist::Dictionary> SystemHostOperations::readStore() {
    return LockScreenStoreTransaction::read(WallpaperRuntime::index());
}

Result<plist::Array> SystemHostOperations::records() { return LockScreenStoreTransaction::records(); }

Result<void> SystemHostOperations::preserveDesktops(const std::vector<std::string>&) {
    return notBuilt("preserve the desktop pictures");
}

Result<std::string> SystemHostOperations::stageVideo(const std::string&, const std::string&, const std::string&,
                                                     const std::set<std::string>&) {
    return notBuilt("stage the video");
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

Result<void> SystemHostOperations::removeObsoleteSlots(const std::set<std::string>&) {
    return notBuilt("remove obsolete staged videos");
}

}  // namespace orvane::host
