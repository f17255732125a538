#pragma once
// The scopes of the system wallpaper store. The store holds entries shared by all displays,
// per display, per space and per space and display, and the system shows the most specific
// one; an edit meant for some displays therefore has to reach every scope that could win.
//
// Scope paths (each leads to an entry dictionary):
//   ["AllSpacesAndDisplays"]                      shared by all spaces and displays
//   ["SystemDefault"]                             the system's default
//   ["Displays", display]                         one display (display UUID text)
//   ["Spaces", space, "Default"]                  one space's default
//   ["Spaces", space, "Displays", display]        one display within one space
//
// Everything here is pure; a value of an unexpected kind counts as missing.

#include <optional>
#include <string>
#include <vector>

#include "common/PlistValue.h"
#include "common/Result.h"

namespace orvane::host::WallpaperStoreScopes {

// Keys leading down from the store's root, one dictionary level each; empty names the root.
using Path = std::vector<std::string>;

// The dictionary at the path, or nullptr unless every step, the last included, is a dictionary.
// The pointer refers into `root`.
const plist::Dictionary* value(const plist::Dictionary& root, const Path& path);
// The same for a caller that changes or moves out the entry in place.
plist::Dictionary* value(plist::Dictionary& root, const Path& path);

// `root` with `value` stored at the path, or the last key removed when there is no value.
// Missing intermediate dictionaries (and values of another kind in their place) become
// dictionaries; none is ever removed, even when a removal leaves it empty. Taking the root
// by value lets a caller move a large store through without copying it.
plist::Dictionary setting(plist::Dictionary root, const Path& path, std::optional<plist::Dictionary> value);
// The same change made in place; returns the value that was at the path, if any, so that a
// caller who needs it can take it without a copy.
std::optional<plist::Value> replace(plist::Dictionary& root, const Path& path, std::optional<plist::Dictionary> value);

// The paths an edit of the given displays has to write, in a fixed order: with `all`, the
// shared and default scopes first; then the display scope; then, per space, its default (with
// `all`) and its displays. Display keys are sorted by code point.
std::vector<Path> targets(const plist::Dictionary& store, const std::vector<std::string>& displays, bool all);

// How many entries the store holds at the scopes above: a measure of the work on the whole
// store, against which the journal of an edit (two entries a record) can be weighed.
std::size_t entryCount(const plist::Dictionary& store);

// Refuses an edit of some displays that would have no effect: while the shared entry carries
// a wallpaper, a display without an entry of its own keeps showing the shared one.
Result<void> validate(const plist::Dictionary& store, const std::vector<std::string>& displays, bool all);

// The entry from which a missing entry at the path would take its wallpaper: the space's
// default for a display within a space, else the shared entry, else the system default,
// else an empty dictionary. The reference is into `store` or to a lasting empty dictionary.
const plist::Dictionary& inherited(const plist::Dictionary& store, const Path& path);

}  // namespace orvane::host::WallpaperStoreScopes
