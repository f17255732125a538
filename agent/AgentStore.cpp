/*
 * Finds and edits wallpaper entries inside a nested property-list dictionary. Paths of keys tie
 * the functions together: they are listed from one store, then followed to read an entry, to look
 * up its counterpart in another store, or to replace it. Dropping a provider's choices leaves the
 * given store untouched and returns an edited copy with the paths it changed; saving that copy is
 * a separate write by the caller.
 */
#include "agent/AgentStore.h"

#include <array>
#include <optional>

#include "common/PlistFile.h"

namespace orvane::agent {
namespace {

// Chosen surfaces are reported in this order, whatever the order in the dictionary.
constexpr std::array<std::string_view, 3> kSurfaces = {"Desktop", "Idle", "Linked"};

// Serves both the top level and a single space: with the prefix Spaces, S1 and a display D1 it
// adds Spaces, S1, Displays, D1. Values that are not dictionaries are skipped, so that each added
// path leads to an entry.
void appendDisplayPaths(std::vector<AgentStore::Path>& paths, const plist::Dictionary& level, const AgentStore::Path& prefix) {
    const plist::Dictionary* displays = level.childDictionary("Displays");
    if (!displays) return;
    for (const auto& [display, value] : *displays) {
        if (!value.dictionary()) continue;
        AgentStore::Path path = prefix;
        path.push_back("Displays");
        path.push_back(display);
        paths.push_back(std::move(path));
    }
}

// Sets or removes the entry at the path; missing levels are created only for a value.
void setEntry(plist::Dictionary& root, const AgentStore::Path& path, std::size_t from,
              std::optional<plist::Dictionary> value) {
    // The path must not be empty; from is the index of the key handled at this depth.
    const std::string& key = path[from];
    if (from + 1 == path.size()) {
        if (value) {
            root.set(key, std::move(*value));
        } else {
            // Only the last key goes; a parent left empty by this stays.
            root.erase(key);
        }
        return;
    }
    plist::Value* next = root.find(key);
    // A value of another type in the way is replaced by a dictionary when setting, while a removal
    // has nothing to do below it.
    if (!next || !next->dictionary()) {
        if (!value) return;
        root.set(key, plist::Dictionary{});
        // Looked up again because the earlier pointer was null or pointed at the replaced value.
        next = root.find(key);
    }
    setEntry(*next->dictionary(), path, from + 1, std::move(value));
}

}  // namespace

// The agent stands for the operating system, which is what checks the host tool's edits of the
// store; so it reads and writes the store with the shared property-list code alone, never with
// the host's store code, whose faults it would otherwise share.
Result<plist::Dictionary> AgentStore::read(const std::filesystem::path& file) { return plist::readDictionaryFile(file); }

Result<void> AgentStore::write(const plist::Dictionary& store, const std::filesystem::path& file) {
    return plist::writeDictionaryFile(file, store);
}

// Each path returned resolves to a dictionary in this same store, which is why callers here
// dereference the result of entry without a null check. That does not hold for another store, or
// after the store has changed.
std::vector<AgentStore::Path> AgentStore::entryPaths(const plist::Dictionary& store) {
    std::vector<Path> paths;
    for (std::string_view scope : {"AllSpacesAndDisplays", "SystemDefault"}) {
        if (store.childDictionary(scope)) paths.push_back({std::string(scope)});
    }
    appendDisplayPaths(paths, store, {});
    if (const plist::Dictionary* spaces = store.childDictionary("Spaces")) {
        for (const auto& [space, value] : *spaces) {
            const plist::Dictionary* level = value.dictionary();
            if (!level) continue;
            if (level->childDictionary("Default")) paths.push_back({"Spaces", space, "Default"});
            appendDisplayPaths(paths, *level, {"Spaces", space});
        }
    }
    return paths;
}

// The result points into the store and lasts no longer than it does. An empty path answers the
// store itself.
const plist::Dictionary* AgentStore::entry(const plist::Dictionary& store, const Path& path) {
    const plist::Dictionary* current = &store;
    for (const auto& key : path) {
        current = current->childDictionary(key);
        if (!current) return nullptr;
    }
    return current;
}

// Only the first item of Choices decides: with provider A first and B second, the surface counts
// for A and not for B. A missing level or one of the wrong type means the surface is not chosen,
// rather than an error.
std::vector<std::string> AgentStore::surfacesChosenBy(const plist::Dictionary& entry, std::string_view provider) {
    std::vector<std::string> chosen;
    for (std::string_view name : kSurfaces) {
        const plist::Dictionary* surface = entry.childDictionary(name);
        const plist::Dictionary* content = surface ? surface->childDictionary("Content") : nullptr;
        const plist::Value* choices = content ? content->find("Choices") : nullptr;
        const plist::Array* list = choices ? choices->array() : nullptr;
        if (!list || list->empty()) continue;
        const plist::Dictionary* first = list->front().dictionary();
        const plist::Value* providerName = first ? first->find("Provider") : nullptr;
        if (providerName && providerName->string() && *providerName->string() == provider) chosen.emplace_back(name);
    }
    return chosen;
}

bool AgentStore::holdsChoicesOf(const plist::Dictionary& store, std::string_view provider) {
    for (const auto& path : entryPaths(store)) {
        if (!surfacesChosenBy(*entry(store, path), provider).empty()) return true;
    }
    return false;
}

// With a known store, the whole entry returns to its remembered form, or is removed if that store
// lacks it. Without one, only the matching surfaces go. If an entry's Desktop matches and its Idle
// does not, the first way also replaces Idle, while the second leaves Idle as it is.
AgentStore::Dropped AgentStore::droppingChoices(const plist::Dictionary& store, const plist::Dictionary* known,
                                                std::string_view provider) {
    // Edits go to this copy while the loop reads the original, so the references into the original
    // stay valid. With no match, the copy is returned unchanged with no paths.
    Dropped result{store, {}};
    for (const auto& path : entryPaths(store)) {
        const plist::Dictionary& current = *entry(store, path);
        const auto chosen = surfacesChosenBy(current, provider);
        if (chosen.empty()) continue;
        result.paths.push_back(path);
        if (known) {
            const plist::Dictionary* remembered = entry(*known, path);
            setEntry(result.store, path, 0,
                     remembered ? std::optional<plist::Dictionary>(*remembered) : std::nullopt);
        } else {
            // The entry stays in the store even when its last surface is erased, then as a
            // dictionary without surfaces.
            plist::Dictionary stripped = current;
            for (const auto& surface : chosen) stripped.erase(surface);
            setEntry(result.store, path, 0, std::move(stripped));
        }
    }
    return result;
}

}  // namespace orvane::agent
