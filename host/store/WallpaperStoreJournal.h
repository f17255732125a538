#pragma once
// The journal of this system's store edits, entry by entry: where an edit wrote, what it
// wrote and what was there before. The records undo an edit at any later time, also from a
// later run, and tell whether the edit is still in force after the system has had its say.
//
// Record: {"path": [string], "after": entry as written, "before": entry replaced (absent
// when there was none)}. A record without a string-array "path" or a dictionary "after" is
// left alone by `restore` and counts as not in force.
//
// Journal file: {"records": [record]}, oldest edit first, each edit's records in the order
// of WallpaperStoreScopes::targets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/PlistValue.h"
#include "common/Result.h"
#include "host/store/WallpaperStoreScopes.h"

namespace orvane::host::WallpaperStoreJournal {

struct Applied {
    plist::Dictionary store;
    plist::Array records;
};

// Points every target scope of the displays at the video. Entries are built from the store
// as passed in, never from the partly edited one. Fails like WallpaperStoreScopes::validate
// and WallpaperStoreEntry::applying. The store is taken by value so that a caller done with
// it can move it in.
Result<Applied> apply(plist::Dictionary store, std::string_view videoID, std::string_view videoURL,
                      const std::vector<std::string>& displays, bool all);

// Undoes the records newest first, so that a list holding two edits is undone in turn.
// Entries removed since the edit stay removed.
plist::Dictionary restore(plist::Dictionary store, const plist::Array& records);
// The same consuming the records: each record's "before" moves into the store rather than
// being copied, which leaves the records fit only to be thrown away.
plist::Dictionary restore(plist::Dictionary store, plist::Array&& records);
// The consuming form made on the store where it stands; true when the store is no longer
// deeply equal to what it was. The answer comes from the entries the records touched, so no
// copy of the store is kept to compare with, unless the records' paths overlap.
bool restoreInPlace(plist::Dictionary& store, plist::Array&& records);

// A record's "path" when it is a list of strings; nothing for a malformed one.
std::optional<WallpaperStoreScopes::Path> recordPath(const plist::Dictionary& record);

// False without records; else whether every record is still in force.
bool isApplied(const plist::Dictionary& store, const plist::Array& records);

// The paths of the records not in force, in record order; a malformed path is listed empty.
std::vector<WallpaperStoreScopes::Path> missingPaths(const plist::Dictionary& store, const plist::Array& records);

}  // namespace orvane::host::WallpaperStoreJournal
