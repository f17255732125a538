/*
 * Keeps string settings in a property-list file with no cached copy in memory. Reads load the file
 * without taking the mutex; writes take it, load the whole dictionary, change one key and store
 * everything again. The mutex covers only writers that share this object, not other processes.
 */
#include "platform/system/UserDefaults.h"

#include <system_error>

#include "common/PlistFile.h"
#include "platform/system/Paths.h"

namespace orvane::platform::system {

std::filesystem::path UserDefaults::extensionDefaultsFile() {
    return paths::containerPreferences() / (std::string(paths::kExtensionBundleIdentifier) + ".plist");
}

// Built on first use, and the path is fixed from then on even if HOME changes later.
UserDefaults& UserDefaults::standard() {
    static UserDefaults instance(extensionDefaultsFile());
    return instance;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

// A damaged file holds nothing that could be kept, so it reads as empty and the next write
// replaces it.
Result<plist::Dictionary> UserDefaults::load() const {
    return plist::readDictionaryFile(file_, {.missing = plist::DictionaryFilePolicy::Missing::readsAsEmpty,
                                             .damaged = plist::DictionaryFilePolicy::Damaged::readsAsEmpty});
}

Result<void> UserDefaults::store(const plist::Dictionary& values) const {
    return plist::writeDictionaryFile(file_, values, {.mode = 0600, .durable = true});
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto values = load();
    if (!values) return std::nullopt;
    const auto* value = values.value().find(key);
    // A value of another type yields a null string pointer, which must be caught before it is
    // dereferenced.
    if (value == nullptr || value->string() == nullptr) return std::nullopt;
    return *value->string();
}

Result<void> UserDefaults::setString(std::string_view key, std::string_view value) {
    std::lock_guard lock(writeMutex_);
    // Held from load to store; otherwise two writers could load the same contents and the later
    // store would drop the earlier key.
    auto values = load();
    if (!values) return values.error();
    values.value().set(std::string(key), plist::Value(value));
    return store(values.value());
}

Result<void> UserDefaults::remove(std::string_view key) {
    std::lock_guard lock(writeMutex_);
    auto values = load();
    if (!values) return values.error();
    // Removing an absent key succeeds without rewriting the file.
    if (!values.value().erase(key)) return {};
    return store(values.value());
}

}  // namespace orvane::platform::system
