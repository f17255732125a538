#pragma once
// The video identifiers that the store still references, so that a staged video in use is
// neither overwritten nor deleted.
//
// A reference is a choice dictionary whose "Provider" is the extension's and whose
// "Configuration" is data holding UUID text; its identifier is that text upper-cased.

#include <set>
#include <string>
#include <string_view>

#include "common/PlistValue.h"

namespace orvane::host::WallpaperVideoReferences {

// Every reference at any depth: in a store, in journal records, or in lists of them.
std::set<std::string> ids(const plist::Value& value);
std::set<std::string> ids(const plist::Dictionary& dictionary);
std::set<std::string> ids(const plist::Array& array);

// The candidate upper-cased, unless a protected identifier is that text; then a new random
// identifier. `protectedIDs` holds upper-case texts, as `ids` produces them.
std::string writableSlot(std::string_view candidate, const std::set<std::string>& protectedIDs);

}  // namespace orvane::host::WallpaperVideoReferences
