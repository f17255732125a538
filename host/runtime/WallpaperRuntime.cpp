#include "host/runtime/WallpaperRuntime.h"

#include "host/store/WallpaperStoreEntry.h"
#include "platform/system/Paths.h"

namespace orvane::host::WallpaperRuntime {

// The store names the extension's choices by its bundle identifier, which is also the name of
// its container folder; both must stay one name.
static_assert(WallpaperStoreEntry::provider == std::string_view(platform::paths::kExtensionBundleIdentifier));

Error failure(std::string message) { return Error{std::string(errorDomain), errorCode, std::move(message)}; }

const std::filesystem::path& home() {
    static const std::filesystem::path value = platform::paths::home();
    return value;
}

const std::filesystem::path& documents() {
    static const std::filesystem::path value = platform::paths::containerDocuments();
    return value;
}

const std::filesystem::path& index() {
    static const std::filesystem::path value = platform::paths::wallpaperStoreIndex();
    return value;
}

const std::filesystem::path& journal() {
    static const std::filesystem::path value = platform::paths::lockScreenJournal();
    return value;
}

const std::filesystem::path& lockFile() {
    static const std::filesystem::path value = journal().parent_path() / "operation.lock";
    return value;
}

}  // namespace orvane::host::WallpaperRuntime
