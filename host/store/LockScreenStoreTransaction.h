#pragma once
// The files of the lock-screen store edit: the system wallpaper store and the journal.
// This holds the reading side, which "status" and the apply checks use without the store
// lock; the edit itself and its undo are still to come.

#include <filesystem>

#include "common/PlistValue.h"
#include "common/Result.h"
#include "host/runtime/WallpaperRuntime.h"

namespace orvane::host::LockScreenStoreTransaction {

// A property list in either format whose root must be a dictionary; read and parse errors
// are passed on, another root fails with "系统壁纸配置格式不支持".
Result<plist::Dictionary> read(const std::filesystem::path& file);

// The journal's records; none when there is no journal file. A "records" value that is not
// a list of dictionaries fails with "动态锁屏恢复记录损坏，已保留系统配置".
Result<plist::Array> records(const std::filesystem::path& journal = WallpaperRuntime::journal());

// The store as it would be without this system's edit in force.
Result<plist::Dictionary> baseline(const std::filesystem::path& store = WallpaperRuntime::index(),
                                   const std::filesystem::path& journal = WallpaperRuntime::journal());

}  // namespace orvane::host::LockScreenStoreTransaction
