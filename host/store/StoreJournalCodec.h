#pragma once
// The bytes of the two files of a store edit: the system wallpaper store and the journal of
// this system's edits ({"records": [record]}). An edit needs both at once, the two trees are
// independent and each takes milliseconds for a store with many spaces, so the pair forms
// decode or encode them side by side on two threads when both are large enough to pay for it.
// File access stays with the caller, who also owns the order of the writes.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/PlistValue.h"
#include "common/Result.h"

namespace orvane::host::StoreJournalCodec {

using Bytes = std::vector<std::uint8_t>;

// A property list in either format whose root must be a dictionary; parse errors are passed
// on, another root fails with "系统壁纸配置格式不支持".
Result<plist::Dictionary> decodeStore(std::span<const std::uint8_t> bytes);
// The records of a journal read like the store; a "records" value that is not a list of
// dictionaries fails with "动态锁屏恢复记录损坏，已保留系统配置".
Result<plist::Array> decodeJournal(std::span<const std::uint8_t> bytes);

// Binary, format version 1.0.
Result<Bytes> encodeStore(const plist::Dictionary& store);
// The journal of `first` followed by `second`. The writer wants one dictionary, so the
// records are moved into it for the encoding and handed back unchanged: none is copied.
Result<Bytes> encodeJournal(plist::Array& first, plist::Array& second);
Result<Bytes> encodeJournal(plist::Array& records);

// Each side keeps its own result: the caller reports the errors in the order in which it
// reads or writes the files. No journal bytes (no journal file) means no records.
struct Decoded {
    Result<plist::Dictionary> store;
    Result<plist::Array> records;
};
Decoded decode(std::span<const std::uint8_t> store, std::optional<std::span<const std::uint8_t>> journal);

// The store and the journal of `first` followed by `second`.
struct Encoded {
    Result<Bytes> store;
    Result<Bytes> journal;
};
Encoded encode(const plist::Dictionary& store, plist::Array& first, plist::Array& second);

}  // namespace orvane::host::StoreJournalCodec
