/*
 * Walks a property-list tree of any nesting and gathers the video identifiers found in choice
 * dictionaries into a set. The `ids` overloads each start a fresh set and hand it to the matching
 * `collect`, which recurses through dictionaries and arrays. `writableSlot` then checks a
 * candidate against such a set; both sides have to be upper-case, because the comparison is exact.
 */
#include "host/store/WallpaperVideoReferences.h"

#include <optional>

#include "common/Uuid.h"
#include "host/store/WallpaperStoreEntry.h"

namespace orvane::host::WallpaperVideoReferences {

namespace {

// Each step returns nothing on a missing key, a wrong kind or text that does not parse, so an
// ordinary dictionary is just one to search further.
std::optional<std::string> referencedID(const plist::Dictionary& choice) {
    const plist::Value* providerValue = choice.find("Provider");
    const std::string* name = providerValue ? providerValue->string() : nullptr;
    if (!name || *name != WallpaperStoreEntry::provider) return std::nullopt;
    const plist::Value* configurationValue = choice.find("Configuration");
    const plist::Data* configuration = configurationValue ? configurationValue->data() : nullptr;
    if (!configuration) return std::nullopt;
    // UUID text is ASCII, so valid UUID text is valid UTF-8 as it stands.
    const std::string_view text(reinterpret_cast<const char*>(configuration->data()), configuration->size());
    const auto uuid = Uuid::parse(text);
    if (!uuid) return std::nullopt;
    // Writing the parsed value back in upper case makes references that differ only in letter case
    // a single set element.
    return uuid->upperText();
}

// Declared ahead because the dictionary and array overloads call it before its definition.
void collect(const plist::Value& value, std::set<std::string>& found);

void collect(const plist::Dictionary& dictionary, std::set<std::string>& found) {
    if (auto id = referencedID(dictionary)) {
        found.insert(std::move(*id));
        // A recognised reference ends the descent; its own children are not searched.
        return;
    }
    for (const auto& entry : dictionary) collect(entry.second, found);
}

void collect(const plist::Array& array, std::set<std::string>& found) {
    for (const auto& element : array) collect(element, found);
}

// Strings, numbers and other leaves match neither branch and end the recursion.
void collect(const plist::Value& value, std::set<std::string>& found) {
    if (const plist::Dictionary* dictionary = value.dictionary()) {
        collect(*dictionary, found);
    } else if (const plist::Array* array = value.array()) {
        collect(*array, found);
    }
}

std::string asciiUppercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        // Touches only a to z, whatever the locale; digits, hyphens and bytes above ASCII pass
        // unchanged.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

}  // namespace

std::set<std::string> ids(const plist::Value& value) {
    std::set<std::string> found;
    collect(value, found);
    return found;
}

std::set<std::string> ids(const plist::Dictionary& dictionary) {
    std::set<std::string> found;
    collect(dictionary, found);
    return found;
}

std::set<std::string> ids(const plist::Array& array) {
    std::set<std::string> found;
    collect(array, found);
    return found;
}

// The candidate need not be a UUID: "ab-1" becomes "AB-1" and is returned as such unless the set
// holds exactly that text.
std::string writableSlot(std::string_view candidate, const std::set<std::string>& protectedIDs) {
    std::string slot = asciiUppercased(candidate);
    if (!protectedIDs.contains(slot)) return slot;
    return Uuid::random().upperText();
}

}  // namespace orvane::host::WallpaperVideoReferences
