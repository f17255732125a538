/*
 * Builds the user's folders as plain path joins on top of home(), without creating or checking
 * them. The home folder and the login name each come from a chain of fallbacks, so both functions
 * have an answer even when the password database has no entry.
 */
#include "platform/system/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/system/Settings.h"

namespace orvane::platform::paths {
namespace {

// The password database's entry of the current user, read with the reentrant call.
template <typename Field>
std::optional<std::string> passwordField(Field field) {
    // sysconf may answer -1 when there is no fixed limit; 16384 bytes is then just a start,
    // doubled to 32768 and on for as long as the call reports ERANGE.
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || field(*found) == nullptr) return std::nullopt;
    // The entry's strings point into the local buffer, so the text must be copied out before the
    // buffer goes.
    return std::string(field(*found));
}

}  // namespace

std::filesystem::path home() {
    if (auto value = settings::environment("HOME")) return *value;
    if (auto dir = passwordField([](const passwd& p) { return p.pw_dir; })) return *dir;
    return "/";
}

std::string userName() {
    // Unlike home(), this asks the password database before the environment; the numeric user id
    // is the last resort.
    if (auto name = passwordField([](const passwd& p) { return p.pw_name; })) return *name;
    if (auto name = settings::environment("USER")) return *name;
    return std::to_string(getuid());
}

std::filesystem::path containerData() {
    return home() / "Library" / "Containers" / kExtensionBundleIdentifier / "Data";
}

std::filesystem::path containerDocuments() { return containerData() / "Documents"; }
std::filesystem::path containerCaches() { return containerData() / "Library" / "Caches"; }
std::filesystem::path containerPreferences() { return containerData() / "Library" / "Preferences"; }

std::filesystem::path applicationSupport() { return home() / "Library" / "Application Support"; }

std::filesystem::path wallpaperStoreIndex() {
    return applicationSupport() / "com.apple.wallpaper" / "Store" / "Index.plist";
}

}  // namespace orvane::platform::paths
