#include "host/store/WallpaperStoreJournal.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>

#include "host/store/WallpaperStoreEntry.h"

namespace orvane::host::WallpaperStoreJournal {

namespace {

using WallpaperStoreEntry::Restoration;
using WallpaperStoreScopes::Path;

// A record's "path" where it stands, when every element is a string.
const plist::Array* stringPath(const plist::Dictionary& record) {
    const plist::Value* value = record.find("path");
    const plist::Array* elements = value ? value->array() : nullptr;
    if (!elements) return nullptr;
    for (const auto& element : *elements) {
        if (!element.string()) return nullptr;
    }
    return elements;
}

// The record's path and "after" when it is one that restore acts on.
const plist::Array* actionablePath(const plist::Value& recordValue) {
    const plist::Dictionary* record = recordValue.dictionary();
    if (!record || !record->childDictionary("after")) return nullptr;
    return stringPath(*record);
}

plist::Value pathValue(const Path& path) {
    plist::Array elements;
    elements.reserve(path.size());
    for (const auto& key : path) elements.emplace_back(key);
    return elements;
}

bool inForce(const plist::Dictionary& store, const plist::Value& recordValue) {
    const plist::Dictionary* record = recordValue.dictionary();
    if (!record) return false;
    const auto path = recordPath(*record);
    const plist::Dictionary* after = record->childDictionary("after");
    if (!path || !after) return false;
    const plist::Dictionary* entry = WallpaperStoreScopes::value(store, *path);
    return entry && WallpaperStoreEntry::owns(*entry, *after);
}

// Where the entry at a path stands: the entry and the dictionary holding it under the key
// (no holder for the root). No entry when some step is missing or not a dictionary.
struct Slot {
    plist::Dictionary* holder = nullptr;
    const std::string* key = nullptr;
    plist::Dictionary* entry = nullptr;
};

Slot locate(plist::Dictionary& store, const plist::Array& path) {
    Slot slot{nullptr, nullptr, &store};
    for (const auto& element : path) {
        const std::string& key = *element.string();
        plist::Dictionary* entry = slot.entry->childDictionary(key);
        if (!entry) return {};
        slot = {slot.entry, &key, entry};
    }
    return slot;
}

// Undoes one record where its entry stands, in one walk down the path. With `consume` the
// record's "before" moves into the store.
template <bool consume>
Restoration undo(plist::Dictionary& store, std::conditional_t<consume, plist::Value, const plist::Value>& recordValue) {
    const plist::Array* path = actionablePath(recordValue);
    if (!path) return Restoration::unchanged;
    auto& record = *recordValue.dictionary();
    const Slot slot = locate(store, *path);
    if (!slot.entry) return Restoration::unchanged;
    const plist::Dictionary& after = *std::as_const(record).childDictionary("after");
    auto* before = record.childDictionary("before");
    Restoration restoration;
    if constexpr (consume) {
        restoration = WallpaperStoreEntry::restoreInPlace(
            *slot.entry, before ? std::optional<plist::Dictionary>(std::move(*before)) : std::nullopt, after);
    } else {
        restoration = WallpaperStoreEntry::restoreInPlace(*slot.entry, before, after);
    }
    if (restoration == Restoration::removed) {
        if (slot.holder) {
            slot.holder->erase(*slot.key);
        } else {
            store = plist::Dictionary{};
        }
    }
    return restoration;
}

// Newest first; true when some entry changed.
template <bool consume>
bool undoAll(plist::Dictionary& store, std::conditional_t<consume, plist::Array, const plist::Array>& records) {
    bool changed = false;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (undo<consume>(store, *it) != Restoration::unchanged) changed = true;
    }
    return changed;
}

// Hashes of a path's prefixes, the empty one first and the whole path last.
template <typename Visit>
void forEachPrefixHash(const plist::Array& path, Visit&& visit) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    visit(hash, path.empty());
    for (std::size_t i = 0; i < path.size(); ++i) {
        hash = (hash ^ std::hash<std::string>{}(*path[i].string())) * 0x100000001b3ull;
        visit(hash, i + 1 == path.size());
    }
}

// Whether the path of one record may equal or lead into that of another. Without that every
// record touches an entry of its own, which no other record reads or moves. Paths are
// compared by hash: a collision only sends the caller the safe way.
bool pathsOverlap(const plist::Array& records) {
    std::vector<const plist::Array*> paths;
    paths.reserve(records.size());
    for (const auto& record : records) {
        if (const plist::Array* path = actionablePath(record)) paths.push_back(path);
    }
    std::vector<std::uint64_t> whole;
    whole.reserve(paths.size());
    for (const plist::Array* path : paths) {
        forEachPrefixHash(*path, [&](std::uint64_t hash, bool last) {
            if (last) whole.push_back(hash);
        });
    }
    std::sort(whole.begin(), whole.end());
    if (std::adjacent_find(whole.begin(), whole.end()) != whole.end()) return true;
    bool overlap = false;
    for (const plist::Array* path : paths) {
        forEachPrefixHash(*path, [&](std::uint64_t hash, bool last) {
            if (!last && std::binary_search(whole.begin(), whole.end(), hash)) overlap = true;
        });
        if (overlap) return true;
    }
    return false;
}

}  // namespace

std::optional<WallpaperStoreScopes::Path> recordPath(const plist::Dictionary& record) {
    const plist::Array* elements = stringPath(record);
    if (!elements) return std::nullopt;
    WallpaperStoreScopes::Path path;
    path.reserve(elements->size());
    for (const auto& element : *elements) path.push_back(*element.string());
    return path;
}

Result<Applied> apply(plist::Dictionary store, std::string_view videoID, std::string_view videoURL,
                      const std::vector<std::string>& displays, bool all) {
    if (auto valid = WallpaperStoreScopes::validate(store, displays, all); !valid) return valid.error();
    const auto paths = WallpaperStoreScopes::targets(store, displays, all);
    // Every entry is built from the store as it came in; only then is the store changed, in
    // place, and each replaced entry moves into its record, so that no entry and never the
    // whole store is copied more than it must be.
    std::vector<plist::Dictionary*> existing(paths.size());
    std::vector<plist::Dictionary> written;
    written.reserve(paths.size());
    Applied applied;
    applied.records.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        existing[i] = WallpaperStoreScopes::value(store, paths[i]);
        const plist::Dictionary& base = existing[i] ? *existing[i] : WallpaperStoreScopes::inherited(store, paths[i]);
        auto entry = WallpaperStoreEntry::applying(videoID, videoURL, base);
        if (!entry) return entry.error();
        plist::Dictionary record;
        record.reserve(3);
        record.append("path", pathValue(paths[i]));
        record.append("after", *entry);
        applied.records.emplace_back(std::move(record));
        written.push_back(std::move(entry).value());
    }
    // An entry that exists is exchanged where it stands, which resizes no dictionary, so the
    // pointers found above stay valid; target paths never lie inside one another, so no entry
    // moved out is read again. Missing entries are created afterwards, in path order.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!existing[i]) continue;
        plist::Dictionary before = std::move(*existing[i]);
        *existing[i] = std::move(written[i]);
        applied.records[i].dictionary()->append("before", std::move(before));
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (existing[i]) continue;
        auto previous = WallpaperStoreScopes::replace(store, paths[i], std::move(written[i]));
        if (previous && previous->dictionary()) applied.records[i].dictionary()->append("before", std::move(*previous));
    }
    applied.store = std::move(store);
    return applied;
}

plist::Dictionary restore(plist::Dictionary store, const plist::Array& records) {
    undoAll<false>(store, records);
    return store;
}

plist::Dictionary restore(plist::Dictionary store, plist::Array&& records) {
    undoAll<true>(store, records);
    return store;
}

bool restoreInPlace(plist::Dictionary& store, plist::Array&& records) {
    if (!pathsOverlap(records)) return undoAll<true>(store, records);
    // Records of two edits on the same entries: one entry may change and change back, so only
    // the whole store tells.
    const plist::Dictionary original = store;
    undoAll<true>(store, records);
    return !(store == original);
}

bool isApplied(const plist::Dictionary& store, const plist::Array& records) {
    return !records.empty() && missingPaths(store, records).empty();
}

std::vector<Path> missingPaths(const plist::Dictionary& store, const plist::Array& records) {
    std::vector<Path> missing;
    for (const auto& recordValue : records) {
        if (inForce(store, recordValue)) continue;
        const plist::Dictionary* record = recordValue.dictionary();
        missing.push_back(record ? recordPath(*record).value_or(Path{}) : Path{});
    }
    return missing;
}

}  // namespace orvane::host::WallpaperStoreJournal
