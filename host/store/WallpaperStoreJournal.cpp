#include "host/store/WallpaperStoreJournal.h"

#include <optional>

#include "host/store/WallpaperStoreEntry.h"

namespace orvane::host::WallpaperStoreJournal {

namespace {

using WallpaperStoreScopes::Path;

const plist::Dictionary* recordDictionary(const plist::Dictionary& record, std::string_view key) {
    const plist::Value* value = record.find(key);
    return value ? value->dictionary() : nullptr;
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
    const plist::Dictionary* after = recordDictionary(*record, "after");
    if (!path || !after) return false;
    const plist::Dictionary* entry = WallpaperStoreScopes::value(store, *path);
    return entry && WallpaperStoreEntry::owns(*entry, *after);
}

}  // namespace

std::optional<WallpaperStoreScopes::Path> recordPath(const plist::Dictionary& record) {
    const plist::Value* value = record.find("path");
    const plist::Array* elements = value ? value->array() : nullptr;
    if (!elements) return std::nullopt;
    WallpaperStoreScopes::Path path;
    path.reserve(elements->size());
    for (const auto& element : *elements) {
        const std::string* key = element.string();
        if (!key) return std::nullopt;
        path.push_back(*key);
    }
    return path;
}


Result<Applied> apply(plist::Dictionary store, std::string_view videoID, std::string_view videoURL,
                      const std::vector<std::string>& displays, bool all) {
    if (auto valid = WallpaperStoreScopes::validate(store, displays, all); !valid) return valid.error();
    const auto paths = WallpaperStoreScopes::targets(store, displays, all);
    // Every entry is built from the store as it came in; only then is the store changed, in
    // place, and each replaced entry moves into its record, so that no entry and never the
    // whole store is copied more than it must be.
    std::vector<plist::Dictionary> written;
    written.reserve(paths.size());
    Applied applied;
    applied.records.reserve(paths.size());
    for (const auto& path : paths) {
        const plist::Dictionary* existing = WallpaperStoreScopes::value(store, path);
        const plist::Dictionary& base = existing ? *existing : WallpaperStoreScopes::inherited(store, path);
        auto entry = WallpaperStoreEntry::applying(videoID, videoURL, base);
        if (!entry) return entry.error();
        plist::Dictionary record;
        record.append("path", pathValue(path));
        record.append("after", *entry);
        applied.records.emplace_back(std::move(record));
        written.push_back(std::move(entry).value());
    }
    // Target paths never lie inside one another, so an entry moved out is not read again.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto previous = WallpaperStoreScopes::replace(store, paths[i], std::move(written[i]));
        if (previous && previous->dictionary()) applied.records[i].dictionary()->append("before", std::move(*previous));
    }
    applied.store = std::move(store);
    return applied;
}

plist::Dictionary restore(plist::Dictionary store, const plist::Array& records) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const plist::Dictionary* record = it->dictionary();
        if (!record) continue;
        const auto path = recordPath(*record);
        const plist::Dictionary* after = recordDictionary(*record, "after");
        if (!path || !after) continue;
        plist::Dictionary* current = WallpaperStoreScopes::value(store, *path);
        if (!current) continue;
        // The entry is replaced by what it becomes, which is mostly itself: moved, not copied.
        auto restored = WallpaperStoreEntry::restoring(std::move(*current), recordDictionary(*record, "before"), *after);
        WallpaperStoreScopes::replace(store, *path, std::move(restored));
    }
    return store;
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
