#pragma once
// Reading values out of the host's objects by reflection over their stored properties. The
// host's request and id classes have no declarations on our side; what the extension needs
// of them is found by label or by type, and every search is bounded by depth so that a
// cyclic or hostile object costs a bounded amount of work.

#include <optional>
#include <string>
#include <string_view>

#include "common/Uuid.h"
#include "platform/wallpaperkit/ReflectedValue.h"

namespace orvane::ext {

using platform::wallpaperkit::ReflectedValue;

// Values more than this many levels below the searched one are not looked at.
inline constexpr int kSearchUUIDMaximumDepth = 7;
inline constexpr int kFindPropertyMaximumDepth = 5;

// The first UUID in property order, depth first.
std::optional<Uuid> searchUUID(const ReflectedValue& value, int depth);

// The value of the first property labelled `name`, depth first: a match inside an earlier
// property wins over a shallower one in a later property.
std::optional<ReflectedValue> mirrorFindProperty(std::string_view name, const ReflectedValue& value, int depth);

// The id that a choice's text description carries: the characters after the first
// `identifier: "` up to the next double quote (possibly none between them); nothing without
// such an opening or without the closing quote.
std::optional<std::string> extractIdentifier(std::string_view description);

// The name of an enum case: the label of its associated value when it has one, else its
// text description.
std::string enumCaseName(const ReflectedValue& value);

}  // namespace orvane::ext
