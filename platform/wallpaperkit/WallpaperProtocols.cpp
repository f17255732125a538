/*
 * Holds the wire contract of both protocols as data: which classes each argument and each reply
 * position admits, method by method. The two make functions build a fresh ProtocolInterface per
 * call from selectors and class sets, and the accessors give views of constant tables. Selectors
 * are repeated as plain strings in the interface and in the position table, and nothing here ties
 * them together, so a change to a method must be made in both.
 */
#include "platform/wallpaperkit/WallpaperProtocols.h"

#include <array>

namespace orvane::platform::wallpaperkit {

namespace {

// The fifteen names are just those that the extension's interface below uses. The count is part of
// the type: a name too many does not compile, while one too few leaves an empty name at the end.
constexpr std::array<std::string_view, 15> kHostClasses = {
    "WallpaperIDXPC",
    "WallpaperCreationRequestXPC",
    "WallpaperUpdateRequestXPC",
    "WallpaperRemoteContextXPC",
    "WallpaperSnapshotXPC",
    "WallpaperContentTypeSetXPC",
    "WallpaperChoiceIDXPC",
    "WallpaperChoiceIDsXPC",
    "WallpaperExtensionChoiceRequestXPC",
    "WallpaperChoiceRequestAdditionResultXPC",
    "WallpaperDebugRequestXPC",
    "WallpaperDebugResponseXPC",
    "WallpaperMigrationVersionXPC",
    "WallpaperSettingsViewModelsXPC",
    "AuditTokenXPC",
};

// NSArray and NSDictionary are the declared class of no position in the two interfaces below; they
// stand only in this list.
constexpr std::array<std::string_view, 7> kPlatformValueClasses = {
    "NSString", "NSNumber", "NSData", "NSArray", "NSDictionary", "NSURL", "NSError",
};

// Each row is a selector, a zero-based index and whether that index counts reply arguments. The
// table has all 26 request arguments of the extension's protocol, the three NSString ones
// included, and the 6 reply arguments that are neither NSNumber nor NSError. So
// "acquireWithId:request:reply:" has three rows: request arguments 0 and 1, and reply argument 0,
// its error at reply index 1 being left out.
constexpr std::array<ArgumentPosition, 32> kHostObjectPositions = {{
    {"acquireWithId:request:reply:", 0, false},
    {"acquireWithId:request:reply:", 1, false},
    {"acquireWithId:request:reply:", 0, true},
    {"updateWithId:request:reply:", 0, false},
    {"updateWithId:request:reply:", 1, false},
    {"invalidateWithId:reply:", 0, false},
    {"snapshotWithId:reply:", 0, false},
    {"snapshotWithId:reply:", 0, true},
    {"provideSettingsViewModelsWithContentTypes:reply:", 0, false},
    {"provideSettingsViewModelsWithContentTypes:reply:", 0, true},
    {"addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:", 0, false},
    {"addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:", 1, false},
    {"addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:", 0, true},
    {"removeChoiceRequestWithChoiceRequest:reply:", 0, false},
    {"selectedChoicesDidChangeFor:reply:", 0, false},
    {"invokeContextMenuActionWithMenuItemID:groupItemID:reply:", 0, false},
    {"invokeContextMenuActionWithMenuItemID:groupItemID:reply:", 1, false},
    {"isChoiceDownloadedWith:reply:", 0, false},
    {"downloadWithChoiceID:reply:", 0, false},
    {"pauseDownloadFor:reply:", 0, false},
    {"cancelDownloadFor:reply:", 0, false},
    {"resumeDownloadFor:reply:", 0, false},
    {"removeDownloadFor:reply:", 0, false},
    {"migrateSelectedChoiceFor:reply:", 0, false},
    {"migrateSelectedChoiceFor:reply:", 0, true},
    {"migrateFrom:to:reply:", 0, false},
    {"migrateFrom:to:reply:", 1, false},
    {"skipShuffledContentWithId:reply:", 0, false},
    {"canSkipShuffledContentWithId:reply:", 0, false},
    {"handleDebugRequestFor:reply:", 0, false},
    {"handleDebugRequestFor:reply:", 0, true},
    {"handleNotificationWithNamed:reply:", 0, false},
}};

AllowedClasses only(std::string name) { return AllowedClasses{std::move(name)}; }

// Describes a method that answers: the reply list is always set here, even if it were empty. A
// one-way method has no list at all and must be built as a MethodDescription directly.
MethodDescription method(std::string selector, std::vector<AllowedClasses> arguments,
                         std::vector<AllowedClasses> reply) {
    return MethodDescription{std::move(selector), std::move(arguments), std::move(reply)};
}

// These two are built by a function call at start-up, so the make functions must not be called
// while another source file's globals are being initialised.
const AllowedClasses kError = only("NSError");
const AllowedClasses kNumber = only("NSNumber");

}  // namespace

// In every method the error is the last reply argument, after the result if there is one. The
// reply block itself is not counted as an argument: "migrateFrom:to:reply:" has three colons but
// two arguments. The lengths of these lists matter, since decoding refuses a message whose
// argument count differs from them.
ProtocolInterface makeWallpaperExtensionInterface() {
    // Sets that more than one method uses are named once, so that those positions cannot drift
    // apart.
    const auto id = only("WallpaperIDXPC");
    const auto choiceID = only("WallpaperChoiceIDXPC");
    const auto choiceRequest = only("WallpaperExtensionChoiceRequestXPC");
    const auto version = only("WallpaperMigrationVersionXPC");
    return ProtocolInterface(
        std::string(kWallpaperExtensionProtocolName),
        {
            method("acquireWithId:request:reply:", {id, only("WallpaperCreationRequestXPC")},
                   {only("WallpaperRemoteContextXPC"), kError}),
            method("updateWithId:request:reply:", {id, only("WallpaperUpdateRequestXPC")}, {kError}),
            method("invalidateWithId:reply:", {id}, {kError}),
            method("snapshotWithId:reply:", {id}, {only("WallpaperSnapshotXPC"), kError}),
            method("provideSettingsViewModelsWithContentTypes:reply:", {only("WallpaperContentTypeSetXPC")},
                   {only("WallpaperSettingsViewModelsXPC"), kError}),
            method("addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:", {choiceRequest, only("AuditTokenXPC")},
                   {only("WallpaperChoiceRequestAdditionResultXPC"), kError}),
            method("removeChoiceRequestWithChoiceRequest:reply:", {choiceRequest}, {kError}),
            method("selectedChoicesDidChangeFor:reply:", {only("WallpaperChoiceIDsXPC")}, {kError}),
            method("invokeContextMenuActionWithMenuItemID:groupItemID:reply:", {only("NSString"), only("NSString")},
                   {kError}),
            method("isChoiceDownloadedWith:reply:", {choiceID}, {kNumber, kError}),
            method("downloadWithChoiceID:reply:", {choiceID}, {kError}),
            method("pauseDownloadFor:reply:", {choiceID}, {kError}),
            method("cancelDownloadFor:reply:", {choiceID}, {kError}),
            method("resumeDownloadFor:reply:", {choiceID}, {kError}),
            method("removeDownloadFor:reply:", {choiceID}, {kError}),
            method("migrateSelectedChoiceFor:reply:", {version}, {choiceID, kError}),
            method("migrateFrom:to:reply:", {version, version}, {kError}),
            method("skipShuffledContentWithId:reply:", {id}, {kError}),
            method("canSkipShuffledContentWithId:reply:", {id}, {kNumber, kError}),
            method("handleDebugRequestFor:reply:", {only("WallpaperDebugRequestXPC")},
                   {only("WallpaperDebugResponseXPC"), kError}),
            method("handleNotificationWithNamed:reply:", {only("NSString")}, {kError}),
        });
}

// The ping is the one method of either protocol without a reply: its std::nullopt makes the
// decoder refuse any reply to it. That differs from "invalidateSnapshotsWithReply:", which takes
// no arguments yet answers with an error position.
ProtocolInterface makeWallpaperExtensionProxyInterface() {
    return ProtocolInterface(
        std::string(kWallpaperExtensionProxyProtocolName),
        {
            MethodDescription{"pingWithId:", {only("WallpaperIDXPC")}, std::nullopt},
            method("updateSettingsViewModels:reply:", {only("WallpaperSettingsViewModelsXPC")}, {kError}),
            method("requestReadOnlyAccessTo:reply:", {only("NSURL")}, {only("NSData"), kError}),
            method("invalidateSnapshotsWithReply:", {}, {kError}),
        });
}

// The views returned here and below refer to constants of static storage, so callers may keep them
// for the life of the process.
std::span<const std::string_view> hostClassNames() { return kHostClasses; }

std::span<const std::string_view> platformValueClassNames() { return kPlatformValueClasses; }

std::span<const ArgumentPosition> hostObjectPositions() { return kHostObjectPositions; }

}  // namespace orvane::platform::wallpaperkit
