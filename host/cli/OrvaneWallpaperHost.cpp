#include "host/cli/OrvaneWallpaperHost.h"

#include <iostream>

#include <nlohmann/json.hpp>

#include "common/Json.h"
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
    if (auto preserved = operations.preserveDesktops(*displays); !preserved) return preserved.error();

    auto current = operations.readStore();
    if (!current) return current.error();
    // A video that either version of the store references must not be overwritten.
    std::set<std::string> protectedIDs = WallpaperVideoReferences::ids(*baseline);
    unite(protectedIDs, WallpaperVideoReferences::ids(*current));
    auto slot = operations.stageVideo(request->videoPath, request->id, request->name, protectedIDs);
    if (!slot) return slot.error();

    if (auto registered = operations.registerExtension(); !registered) return registered.error();
    operations.notify("libraryChanged");
    auto edited = operations.withStoreLock([&] { return operations.applyStoreEdit(*slot, *displays, all); });
    if (!edited) return edited.error();

    // The edit is in force from here on. Not knowing what the store and journal reference fails
    // the run, since clean-up could otherwise delete a video in use; a failed clean-up does not.
    auto stored = operations.readStore();
    if (!stored) return stored.error();
    auto records = operations.records();
    if (!records) return records.error();
    std::set<std::string> kept = WallpaperVideoReferences::ids(*stored);
    unite(kept, WallpaperVideoReferences::ids(*records));
    unite(kept, WallpaperVideoReferences::ids(*baseline));
    kept.insert(*slot);
    (void)operations.removeObsoleteSlots(kept);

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
