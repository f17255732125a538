#pragma once
// One entry of the system wallpaper store, as far as this system writes and reads it.
//
// Entry keys handled: "Type" ("linked", "idle", "individual"), and the surfaces "Desktop",
// "Idle" and "Linked". A surface written here is
//   {"Content": {"Choices": [choice], "EncodedOptionValues": <bplist {"values": {}}>,
//                "Shuffle": "$null"},
//    "LastSet": <now>, "LastUse": <now>}
// with the choice {"Provider": provider, "Configuration": <UTF-8 of the video id>,
//                  "Files": [{"relative": <staged video file URL>}]}.
// Surfaces the system wrote may hold more keys; they are never read.
//
// An entry is owned by the extension when the first choice of one of its surfaces (searched
// in the order of `surfaces`) names `provider`.

#include <array>
#include <optional>
#include <string_view>

#include "common/PlistValue.h"
#include "common/Result.h"

namespace orvane::host::WallpaperStoreEntry {

// The extension's bundle identifier, under which the store names its choices.
inline constexpr std::string_view provider = "com.quorlane.orvane.wallpaperhost.extension";
inline constexpr std::array<std::string_view, 3> surfaces = {"Desktop", "Idle", "Linked"};

// Deep equality of two optional values (nullptr for absent); both absent are equal.
bool equal(const plist::Value* a, const plist::Value* b);

// The first surface key whose surface carries the extension's choice.
std::optional<std::string_view> ownedSurfaceName(const plist::Dictionary& entry);

// Whether `current` still carries exactly the choices that this system wrote into `written`
// on the surface it owns there; dates and every other key do not count.
bool owns(const plist::Dictionary& current, const plist::Dictionary& written);

// `base` with the extension's surface for the video: "Linked" for a linked entry, else
// "Desktop" (an "idle" entry becomes "individual"). The "Idle" surface is never written.
// Fails only when the option values cannot be encoded.
Result<plist::Dictionary> applying(std::string_view videoID, std::string_view videoURL, const plist::Dictionary& base);

// What the entry at a path becomes when the edit that wrote `after` is undone, keeping what
// anybody else changed since: `current` unchanged once the extension's choice is gone or
// altered; `before` (nothing removes the entry) when nothing else changed; otherwise
// `current` with only the extension's surface, and the type the edit changed, put back.
// `current` is taken by value: the result is mostly `current` itself, which a caller who is
// replacing the entry can move in rather than copy.
std::optional<plist::Dictionary> restoring(plist::Dictionary current, const plist::Dictionary* before,
                                           const plist::Dictionary& after);

// The rule for edits of earlier versions, which wrote the "Idle" surface.
std::optional<plist::Dictionary> restoringLegacyIdle(plist::Dictionary current, const plist::Dictionary* before,
                                                     const plist::Dictionary& after);

// What undoing an edit did to an entry: `changed` means that it is no longer deeply equal to
// what it was, so that a caller learns whether a whole store changed without comparing it.
enum class Restoration { unchanged, changed, removed };

// `restoring` made on the entry where it stands. On `removed` the entry is left as it was
// and the caller removes it.
Restoration restoreInPlace(plist::Dictionary& entry, const plist::Dictionary* before, const plist::Dictionary& after);
// The same taking `before`, whose surfaces move into the entry instead of being copied.
Restoration restoreInPlace(plist::Dictionary& entry, std::optional<plist::Dictionary> before,
                           const plist::Dictionary& after);

}  // namespace orvane::host::WallpaperStoreEntry
