#pragma once
// Where the running program sits in its bundle tree: the nearest enclosing "*.app" folder
// (the application bundle a launch-services registration names), the nearest bundle of
// either kind ("*.app" or "*.appex", the bundle whose resources a program reads) and that
// bundle's Contents/Resources folder.

#include <filesystem>
#include <optional>

namespace orvane::platform::system {

class BundleLookup {
public:
    // The running executable, resolved through /proc/self/exe.
    static std::filesystem::path runningExecutable();

    static std::optional<std::filesystem::path> applicationBundle(
        const std::filesystem::path& executable = runningExecutable());
    static std::optional<std::filesystem::path> enclosingBundle(
        const std::filesystem::path& executable = runningExecutable());
    static std::optional<std::filesystem::path> resourcesFolder(
        const std::filesystem::path& executable = runningExecutable());
};

}  // namespace orvane::platform::system
