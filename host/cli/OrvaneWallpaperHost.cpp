#include "host/cli/OrvaneWallpaperHost.h"

#include <atomic>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/HeapTuning.h"
#include "common/Json.h"
#include "common/PromptThread.h"
#include "host/cli/ApplyRequest.h"
#include "host/cli/CommandLineArguments.h"
#include "host/cli/SystemHostOperations.h"
#include "host/cli/Utf8Repair.h"
#include "host/runtime/HostError.h"
#include "host/store/WallpaperStoreJournal.h"
#include "host/store/WallpaperStoreScopes.h"
#include "host/store/WallpaperVideoReferences.h"

namespace orvane::host {

namespace {

void unite(std::set<std::string>& into, std::set<std::string> from) { into.merge(from); }

}  // namespace

void OrvaneWallpaperHost::tuneHeap() {
    // The store and the journal are large property-list trees.
    tuneHeapForLargeTrees();
    // The video check decodes a frame on a thread of its own, whose decoder tables then come
    // from that thread's heap made ready in huge pages instead of page by page.
    keepFreeHeapForReuse();
}

int OrvaneWallpaperHost::main(int argc, char** argv) {
    SystemHostOperations operations;
    return main(CommandLineArguments::decode(argc, argv), operations, std::cout);
}

int OrvaneWallpaperHost::main(const std::vector<std::string>& arguments, HostOperations& operations,
                              std::ostream& output) {
    auto reply = run(arguments, operations);
    if (reply) {
        output << *reply << '\n' << std::flush;
        return 0;
    }
    if (auto text = failureReply(reply.error())) output << *text << '\n' << std::flush;
    return 1;
}

Result<std::string> OrvaneWallpaperHost::run(const std::vector<std::string>& arguments, HostOperations& operations) {
    const std::string command = arguments.empty() ? "status" : arguments.front();
    if (command == "apply") return apply(arguments, operations);
    if (command == "restore") return restore(operations);
    if (command == "status") return status(operations);
    return HostError::failure("未知壁纸操作");
}

std::optional<std::string> OrvaneWallpaperHost::failureReply(const Error& error) {
    // A lower layer's description may quote input bytes that are not UTF-8 (a parser's "last
    // read" text, a file name); as the platform's strings would, they read as U+FFFD.
    const json::Json reply = {{"success", false}, {"error", Utf8Repair::repaired(error.message)}};
    auto text = json::write(reply, json::WriteOptions{.escapeSlash = true});
    if (!text) return std::nullopt;
    return std::move(text).value();
}

// The order is fixed: every check comes before anything is written, the desktop pictures are
// saved before staging and the store edit, the extension is registered and told about its new
// video before the store points at it, and clean-up runs only after the edit succeeded.
//
// Within that order, steps that do not depend on each other take most of the run's own time and
// run side by side: the pictures beside the video's checks (which only read the video), and the
// registration beside the rest of the pictures and the copy into the library. The registration
// writes the system's registries, so it starts only once the video has passed its checks and
// every display has its picture in hand: a video that does not play or a display without a
// picture still fails the run before anything is written. Each failure is answered where the
// order reaches its step, so a run fails with the message it would fail with one step at a time.
Result<std::string> OrvaneWallpaperHost::apply(const std::vector<std::string>& arguments, HostOperations& operations) {
    auto request = ApplyRequest::parse(arguments.size() > 1 ? std::optional<std::string_view>(arguments[1])
                                                            : std::nullopt);
    if (!request) return request.error();
    const bool all = !request->selection.has_value();

    auto displays = operations.displayUUIDs(request->selection);
    if (!displays) return displays.error();
    auto baseline = operations.baseline();
    if (!baseline) return baseline.error();
    if (auto valid = WallpaperStoreScopes::validate(*baseline, *displays, all); !valid) return valid.error();
    // The connection for the notifications is made beside the steps before the first of them.
    PromptThread connecting([&operations] { operations.prepareNotify(); });
    // The registration starts from whichever of the two is ready last.
    std::optional<Beside<Result<void>>> registering;
    std::atomic<int> awaited = 2;
    const auto ready = [&] {
        if (awaited.fetch_sub(1) == 1) registering.emplace([&] { return operations.registerExtension(); });
    };
    Beside<Result<void>> checking([&] {
        auto checked = operations.checkVideo(request->videoPath, request->id);
        if (checked) ready();
        return checked;
    });
    const Result<void> preserved = operations.preserveDesktops(*displays, ready);
    const Result<void> checked = checking.get();
    if (!preserved) return preserved.error();

    // One run at a time from the choice of the slot to the clean-up: two runs could otherwise
    // stage into the same slot, one renaming its video over the other's, or one's clean-up could
    // delete the slot the other has just staged and is about to point the store at.
    auto edited = operations.withStoreLock([&]() -> Result<void> {
        auto current = operations.readStore();
        if (!current) return current.error();
        if (!checked) return checked.error();
        // A video that either version of the store references must not be overwritten.
        std::set<std::string> protectedIDs = WallpaperVideoReferences::ids(*baseline);
        unite(protectedIDs, WallpaperVideoReferences::ids(*current));
        const Result<std::string> slot = operations.stageVideo(request->videoPath, request->id, request->name, protectedIDs);
        // The store edit is made ready while the registration may still run; none of it is seen
        // before the edit below, after the registration and its notification.
        if (slot) operations.prepareStoreEdit(*slot, *displays, all);
        // Pictures saved without ever being all in hand (a stand-in for the step) leave the
        // registration to be made here.
        const Result<void> registered = registering ? registering->get() : operations.registerExtension();
        if (!slot) return slot.error();

        if (!registered) return registered.error();
        operations.notify("libraryChanged");
        if (auto applied = operations.applyStoreEdit(*slot, *displays, all); !applied) return applied.error();

        // The edit is in force from here on. Not knowing what the store and journal reference
        // fails the run, since clean-up could otherwise delete a video in use; a failed clean-up
        // does not.
        auto stored = operations.readStore();
        if (!stored) return stored.error();
        auto records = operations.records();
        if (!records) return records.error();
        std::set<std::string> kept = WallpaperVideoReferences::ids(*stored);
        unite(kept, WallpaperVideoReferences::ids(*records));
        unite(kept, WallpaperVideoReferences::ids(*baseline));
        kept.insert(*slot);
        (void)operations.removeObsoleteSlots(kept);
        return {};
    });
    if (!edited) return edited.error();

    operations.notify("libraryChanged");
    operations.notify("prefsChanged");
    return std::string(successReply);
}

Result<std::string> OrvaneWallpaperHost::restore(HostOperations& operations) {
    auto restored = operations.withStoreLock([&] { return operations.restoreStoreEdit(); });
    if (!restored) return restored.error();
    return std::string(successReply);
}

// Reads without the store lock: a status check must never stand in the way of an edit.
Result<std::string> OrvaneWallpaperHost::status(HostOperations& operations) {
    auto records = operations.records();
    if (!records) return records.error();
    if (records->empty()) return std::string(inactiveReply);
    auto store = operations.readStore();
    if (!store) return store.error();
    return std::string(WallpaperStoreJournal::isApplied(*store, *records) ? activeReply : inactiveReply);
}

}  // namespace orvane::host
