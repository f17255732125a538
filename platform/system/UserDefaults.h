#pragma once
// A program's user defaults: string values by key in a binary property list, the way the
// extension keeps "selectedVideoID".
//
// Every read goes to the file, so a value written by another process (or before a
// restart) is seen at once; every write replaces the whole file atomically and keeps the
// keys it does not touch, of whatever type. A missing, unreadable-as-plist or non-dictionary
// file reads as empty.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/PlistValue.h"
#include "common/Result.h"

namespace orvane::platform::system {

class UserDefaults {
public:
    // The extension's defaults: <container>/Library/Preferences/<bundle id>.plist, with the
    // container under the HOME of the first use.
    static UserDefaults& standard();
    static std::filesystem::path extensionDefaultsFile();

    explicit UserDefaults(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // Nothing when the key is absent or holds another type.
    std::optional<std::string> string(std::string_view key) const;
    Result<void> setString(std::string_view key, std::string_view value);
    Result<void> remove(std::string_view key);

private:
    // Fails only when the file exists and cannot be read, so a write never replaces values
    // it could not see.
    Result<plist::Dictionary> load() const;
    Result<void> store(const plist::Dictionary& values) const;

    std::filesystem::path file_;
    // Serialises this process's read-modify-write cycles.
    std::mutex writeMutex_;
};

}  // namespace orvane::platform::system
