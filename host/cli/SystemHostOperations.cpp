#include "host/cli/SystemHostOperations.h"

#include "host/runtime/WallpaperRuntime.h"
#include "host/store/LockScreenStoreTransaction.h"

namespace orvane::host {

namespace {

// This build reads the store and the journal but cannot yet change anything on the system;
// a step that would has to say so plainly rather than pretend it ran.
Error notBuilt(std::string_view step) {
    return WallpaperRuntime::failure("OrvaneWallpaperHost cannot " + std::string(step) + " in this build: " +
                                     "display lookup, desktop preservation, video staging, extension registration, "
                                     "the store lock and the store edit are not available yet");
}

}  // namespace

Result<std::vector<std::string>> SystemHostOperations::displayUUIDs(
    const std::optional<WallpaperDisplaySelection::Selection>&) {
    return notBuilt("look up the target displays");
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

Result<void> SystemHostOperations::registerExtension() { return notBuilt("register the extension"); }

// Reached only after registerExtension, which fails in this build, so nothing is posted yet.
void SystemHostOperations::notify(std::string_view) {}

Result<void> SystemHostOperations::withStoreLock(const std::function<Result<void>()>&) {
    return notBuilt("take the store lock");
}

Result<void> SystemHostOperations::applyStoreEdit(const std::string&, const std::vector<std::string>&, bool) {
    return notBuilt("edit the wallpaper store");
}

Result<void> SystemHostOperations::restoreStoreEdit() { return notBuilt("restore the wallpaper store"); }

Result<void> SystemHostOperations::removeObsoleteSlots(const std::set<std::string>&) {
    return notBuilt("remove obsolete staged videos");
}

}  // namespace orvane::host
