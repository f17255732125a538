/*
 * Locates the bundle around a program from path text alone, climbing from the executable's folder
 * until a folder's extension matches. An executable path that could not be resolved is empty, so
 * the climb ends at once and the lookups return nothing.
 */
#include "platform/system/BundleLookup.h"

#include <initializer_list>
#include <string_view>
#include <system_error>

namespace orvane::platform::system {
namespace {

std::optional<std::filesystem::path> nearestWithExtension(const std::filesystem::path& executable,
                                                          std::initializer_list<std::string_view> extensions) {
    for (auto folder = executable.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const auto extension = folder.extension().string();
        for (auto wanted : extensions) {
            if (extension == wanted) return folder;
        }
        // The parent of "/" is "/" itself, so without this break an absolute path with no match
        // would loop forever; a relative path ends at the empty parent instead.
        if (folder == folder.root_path()) break;
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path BundleLookup::runningExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::optional<std::filesystem::path> BundleLookup::applicationBundle(const std::filesystem::path& executable) {
    return nearestWithExtension(executable, {".app"});
}

// For /A.app/Contents/PlugIns/B.appex/Contents/MacOS/b this gives B.appex, whereas
// applicationBundle climbs past it to A.app.
std::optional<std::filesystem::path> BundleLookup::enclosingBundle(const std::filesystem::path& executable) {
    return nearestWithExtension(executable, {".app", ".appex"});
}

std::optional<std::filesystem::path> BundleLookup::resourcesFolder(const std::filesystem::path& executable) {
    auto bundle = enclosingBundle(executable);
    if (!bundle) return std::nullopt;
    return *bundle / "Contents" / "Resources";
}

}  // namespace orvane::platform::system
