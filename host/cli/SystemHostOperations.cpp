#include "host/cli/SystemHostOperations.h"

#include <utility>

#include "host/runtime/AgentRestart.h"
#include "host/runtime/ExtensionRegistration.h"
#include "host/runtime/HostLocations.h"
#include "host/runtime/HostNotifications.h"
#include "host/runtime/StoreLock.h"
#include "host/runtime/TargetDisplays.h"
#include "host/staging/DesktopPreservation.h"
#include "host/staging/LockScreenVideoLibrary.h"
#include "host/store/WallpaperStoreEntry.h"
#include "platform/dispatch/SystemClock.h"
#include "platform/system/Paths.h"

namespace orvane::host {

// The store names the extension's choices by its bundle identifier, under which the plug-in
// registry lists it and which names its container folder; all must stay one name.
static_assert(WallpaperStoreEntry::provider == std::string_view(platform::paths::kExtensionBundleIdentifier));

// Built afresh for each edit or restore. The lambdas fit the agent functions, which take timing
// parameters, to callbacks without any. The first returns success only once a new agent process is
// seen; the second returns as soon as the kill command has.
LockScreenStoreTransaction::Environment SystemHostOperations::storeTransactionEnvironment() {
    return LockScreenStoreTransaction::Environment{
        .store = HostLocations::index(),
        .journal = HostLocations::journal(),
        .documents = HostLocations::documents(),
        .restartAgentAndWait = [] { return AgentRestart::restartAgentAndWait(); },
        .reloadAgent = [] { return AgentRestart::reloadAgent(); },
        .clock = platform::dispatch::SystemClock::shared(),
    };
}

Result<std::vector<std::string>> SystemHostOperations::displayUUIDs(
    const std::optional<WallpaperDisplaySelection::Selection>& selection) {
    return TargetDisplays::displayUUIDs(selection);
}

Result<plist::Dictionary> SystemHostOperations::baseline() {
    // Takes the journal too, since the store file alone may already hold the edit.
    return LockScreenStoreTransaction::baseline(HostLocations::index(), HostLocations::journal());
}

Result<plist::Dictionary> SystemHostOperations::readStore() {
    return LockScreenStoreTransaction::read(HostLocations::index());
}

Result<plist::Array> SystemHostOperations::records() {
    return LockScreenStoreTransaction::records(HostLocations::journal());
}

Result<void> SystemHostOperations::preserveDesktops(const std::vector<std::string>& displays,
                                                   const std::function<void()>& picturesInHand) {
    return DesktopPreservation::prepare(displays, DesktopPreservation::Environment::system(), picturesInHand);
}

Result<void> SystemHostOperations::checkVideo(const std::string& videoPath, const std::string& id) {
    if (auto identified = LockScreenVideoLibrary::checkIdentifier(id); !identified) return identified.error();
    // The copy takes most of the staging's time and shows nothing until the staging links it (a
    // file without a name, gone with the run should the video fail its inspection), so it is
    // made ahead, on a thread of its own, while the video is inspected and the pictures made.
    auto copy = std::make_unique<Beside<Result<UnlinkedCopy>>>(
        [this, source = videoPath, documents = HostLocations::documents()] {
            return LockScreenVideoLibrary::copyAhead(source, documents, &copyAbandoned_);
        });
    auto facts = LockScreenVideoLibrary::inspect(videoPath);
    if (!facts) {
        // A video that fails needs no copy: the copy stops at its next piece.
        copyAbandoned_ = true;
        copy.reset();
        copyAbandoned_ = false;
        return facts.error();
    }
    checked_ = CheckedVideo{videoPath, id, *facts, std::move(copy)};
    return {};
}

Result<std::string> SystemHostOperations::stageVideo(const std::string& videoPath, const std::string& id,
                                                     const std::string& name,
                                                     const std::set<std::string>& protectedIDs) {
    // Without an earlier check of this video (a caller that stages directly) the staging
    // checks for itself.
    if (!checked_ || checked_->videoPath != videoPath || checked_->id != id)
        return LockScreenVideoLibrary::prepare(videoPath, id, name, protectedIDs);
    // A copy that could not be made ahead leaves the copying to the staging, which reports what
    // goes wrong in its own words.
    auto copied = checked_->copy && checked_->copy->valid() ? checked_->copy->get()
                                                            : Result<UnlinkedCopy>(commonError("no copy ahead"));
    return LockScreenVideoLibrary::prepareChecked(videoPath, id, checked_->facts, copied ? &*copied : nullptr, name,
                                                  protectedIDs);
}

Result<void> SystemHostOperations::registerExtension() { return ExtensionRegistration::registerExtension(); }

void SystemHostOperations::notify(std::string_view name) { HostNotifications::notify(name); }

void SystemHostOperations::prepareNotify() { HostNotifications::prepare(); }

Result<void> SystemHostOperations::withStoreLock(const std::function<Result<void>()>& body) {
    // The qualifier is needed: the bare name would find this member and recurse without end.
    return host::withStoreLock(body);
}

void SystemHostOperations::prepareStoreEdit(const std::string& slot, const std::vector<std::string>& displays,
                                            bool all) {
    preparedEdit_.reset();
    auto prepared = LockScreenStoreTransaction::prepareApply(slot, displays, all, storeTransactionEnvironment());
    if (prepared) preparedEdit_.emplace(std::move(prepared).value());
}

Result<void> SystemHostOperations::applyStoreEdit(const std::string& slot, const std::vector<std::string>& displays,
                                                  bool all) {
    return applyStoreEdit(slot, displays, all, storeTransactionEnvironment());
}

Result<void> SystemHostOperations::applyStoreEdit(const std::string& slot, const std::vector<std::string>& displays,
                                                  bool all,
                                                  const LockScreenStoreTransaction::Environment& environment) {
    std::optional<LockScreenStoreTransaction::PreparedApply> prepared = std::exchange(preparedEdit_, std::nullopt);
    if (prepared && prepared->isFor(slot, displays, all))
        return LockScreenStoreTransaction::apply(std::move(*prepared), environment);
    prepared.reset();
    return LockScreenStoreTransaction::apply(slot, displays, all, environment);
}

Result<void> SystemHostOperations::restoreStoreEdit() {
    return LockScreenStoreTransaction::restore(storeTransactionEnvironment());
}

Result<void> SystemHostOperations::removeObsoleteSlots(const std::set<std::string>& keeping) {
    // The set names what stays, so a referenced slot left out of it would lose its video.
    return LockScreenVideoLibrary::removeObsoleteSlots(keeping);
}

}  // namespace orvane::host
