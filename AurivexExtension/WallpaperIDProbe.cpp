/*
 * Finds values in a tree of reflected properties, by type or by label, and takes names out of enum
 * cases and description text. Both searches share one helper for the level below a value, and stop
 * at the first match. The caller passes the starting depth, so starting above 0 shortens the
 * reach.
 */
#include "AurivexExtension/WallpaperIDProbe.h"

#include <vector>

namespace orvane::ext {
namespace {

using platform::wallpaperkit::ReflectedProperties;

// What reflection lists below a value: the stored properties of objects, records and enum
// cases, and the elements of a list (unlabelled, as a collection reflects them).
ReflectedProperties children(const ReflectedValue& value) {
    if (const auto* list = value.asList()) {
        ReflectedProperties elements;
        elements.reserve(list->size());
        for (const auto& element : *list) elements.push_back(platform::wallpaperkit::unlabelled(element));
        return elements;
    }
    return value.storedProperties();
}

}  // namespace

std::optional<Uuid> searchUUID(const ReflectedValue& value, int depth) {
    // Tested before the value itself: from a start at 0, a UUID at depth 7 is found and one at
    // depth 8 is not.
    if (depth > kSearchUUIDMaximumDepth) return std::nullopt;
    if (const auto* uuid = value.asUuid()) return *uuid;
    for (const auto& child : children(value)) {
        if (auto found = searchUUID(child.value, depth + 1)) return found;
    }
    return std::nullopt;
}

std::optional<ReflectedValue> mirrorFindProperty(std::string_view name, const ReflectedValue& value, int depth) {
    // Limits the value whose children are compared: from 0, a child of a value at depth 5 can
    // still match.
    if (depth > kFindPropertyMaximumDepth) return std::nullopt;
    for (const auto& child : children(value)) {
        // The label is compared before descending, so an outer property wins over one of the same
        // name inside it.
        if (child.label && *child.label == name) return child.value;
        if (auto found = mirrorFindProperty(name, child.value, depth + 1)) return found;
    }
    return std::nullopt;
}

std::string enumCaseName(const ReflectedValue& value) {
    if (value.asEnumCase()) {
        const auto properties = value.storedProperties();
        if (!properties.empty() && properties.front().label) return *properties.front().label;
        return value.asEnumCase()->caseName;
    }
    // A string describes itself without quotes, as its default description does.
    if (const auto* text = value.asString()) return *text;
    return value.description();
}

std::optional<std::string> extractIdentifier(std::string_view description) {
    constexpr std::string_view kOpening = "identifier: \"";
    const auto opening = description.find(kOpening);
    if (opening == std::string_view::npos) return std::nullopt;
    // For `x identifier: "ab"` the opening is found at 2, start is 15, closing is 17, and two
    // characters are returned.
    const auto start = opening + kOpening.size();
    const auto closing = description.find('"', start);
    if (closing == std::string_view::npos) return std::nullopt;
    return std::string(description.substr(start, closing - start));
}

}  // namespace orvane::ext
