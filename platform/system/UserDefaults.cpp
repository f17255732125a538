#include "platform/system/UserDefaults.h"

#include <system_error>

#include "common/AtomicFile.h"
#include "common/BinaryPlist.h"
#include "common/XmlPlist.h"
#include "platform/system/Paths.h"

namespace orvane::platform::system {

std::filesystem::path UserDefaults::extensionDefaultsFile() {
    return paths::containerPreferences() / (std::string(paths::kExtensionBundleIdentifier) + ".plist");
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults instance(extensionDefaultsFile());
    return instance;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

Result<plist::Dictionary> UserDefaults::load() const {
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) {
        if (error) return commonError("cannot read " + file_.string() + ": " + error.message());
        return plist::Dictionary{};
    }
    auto bytes = readFile(file_);
    if (!bytes) return bytes.error();
    // A damaged file holds nothing that could be kept, so it reads as empty and the next
    // write replaces it.
    auto root = plist::readAny(bytes.value());
    if (!root) return plist::Dictionary{};
    if (auto* values = root.value().dictionary()) return std::move(*values);
    return plist::Dictionary{};
}

Result<void> UserDefaults::store(const plist::Dictionary& values) const {
    auto bytes = plist::writeBinary(values);
    if (!bytes) return bytes.error();
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) return commonError("cannot create " + file_.parent_path().string() + ": " + error.message());
    return writeFileAtomically(file_, bytes.value(), AtomicWriteOptions{.mode = 0600, .durable = true});
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto values = load();
    if (!values) return std::nullopt;
    const auto* value = values.value().find(key);
    if (value == nullptr || value->string() == nullptr) return std::nullopt;
    return *value->string();
}

Result<void> UserDefaults::setString(std::string_view key, std::string_view value) {
    std::lock_guard lock(writeMutex_);
    auto values = load();
    if (!values) return values.error();
    values.value().set(std::string(key), plist::Value(value));
    return store(values.value());
}

Result<void> UserDefaults::remove(std::string_view key) {
    std::lock_guard lock(writeMutex_);
    auto values = load();
    if (!values) return values.error();
    if (!values.value().erase(key)) return {};
    return store(values.value());
}

}  // namespace orvane::platform::system
