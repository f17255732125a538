/*
 * Makes the system aware of the wallpaper extension: the launch services take the application
 * bundle first, then three plug-in registry commands add the extension, elect it and read the
 * registration back. The overload without a path finds the running program's bundle and hands it
 * to the other. The first step to fail ends the sequence, and nothing done before it is undone.
 */
#include "host/runtime/ExtensionRegistration.h"

#include <string>

#include "host/runtime/HostError.h"
#include "platform/system/BundleLookup.h"
#include "platform/system/LaunchServices.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"

namespace orvane::host::ExtensionRegistration {

Result<void> registerExtension(std::chrono::milliseconds watchdog) {
    auto bundle = platform::system::BundleLookup::applicationBundle();
    // A program outside an application bundle has nothing the launch services could register.
    if (!bundle) return HostError::failure("无法注册 Orvane 壁纸组件");
    return registerExtension(*bundle, watchdog);
}

Result<void> registerExtension(const std::filesystem::path& applicationBundle, std::chrono::milliseconds watchdog) {
    if (platform::system::LaunchServices().registerURL(applicationBundle, true) != 0)
        return HostError::failure("无法注册 Orvane 壁纸组件");
    const std::string extension = (applicationBundle / extensionBundlePath).string();
    // The registry knows the extension by its bundle identifier.
    const std::string provider(platform::paths::kExtensionBundleIdentifier);
    const auto pluginkit = platform::settings::pluginkitCommand();
    auto run = [&](const std::vector<std::string>& arguments) {
        return SystemCommand::run(pluginkit, arguments, false, watchdog);
    };
    if (auto added = run({"-a", extension}); !added) return added.error();
    // Election names the extension by identifier, not by path, so it follows the add that gives
    // the registry the bundle.
    if (auto elected = run({"-e", "use", "-i", provider}); !elected) return elected.error();
    auto listed = run({"-m", "-i", provider});
    if (!listed) return listed.error();
    // A listing that exits with 0 is not proof enough: the identifier must occur in its output, so
    // an empty listing fails here.
    if (listed->find(provider) == std::string::npos)
        return HostError::failure("动态锁屏扩展尚未获系统识别，请检查应用签名或重新安装");
    return {};
}

}  // namespace orvane::host::ExtensionRegistration
