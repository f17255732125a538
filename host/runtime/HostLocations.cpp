/*
 * Computes each path anew on every call and caches nothing; the journal and the lock file are
 * built on one folder function, so they stay side by side wherever the application support folder
 * lies.
 */
#include "host/runtime/HostLocations.h"

#include "platform/system/Paths.h"

namespace orvane::host::HostLocations {

namespace {

std::filesystem::path lockScreenFolder() { return platform::paths::applicationSupport() / "Orvane" / "LockScreen"; }

}  // namespace

std::filesystem::path home() { return platform::paths::home(); }

std::filesystem::path documents() { return platform::paths::containerDocuments(); }

std::filesystem::path index() { return platform::paths::wallpaperStoreIndex(); }

std::filesystem::path journal() { return lockScreenFolder() / "transaction.plist"; }

std::filesystem::path lockFile() { return lockScreenFolder() / "operation.lock"; }

}  // namespace orvane::host::HostLocations
