#pragma once
// The extension's registration: the application bundle with the launch services, the extension
// inside it with the plug-in registry, elected, and checked to be listed.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "common/Result.h"
#include "host/runtime/SystemCommand.h"

namespace orvane::host::ExtensionRegistration {

// The extension bundle inside the application bundle.
inline constexpr std::string_view extensionBundlePath = "Contents/Extensions/OrvaneWallpaperExtension.appex";

// Registers the application bundle holding the running program; a program outside an
// application bundle fails with "无法注册 Orvane 壁纸组件".
Result<void> registerExtension(std::chrono::milliseconds watchdog = SystemCommand::defaultWatchdog);
// Fails with "无法注册 Orvane 壁纸组件" when the launch services refuse the bundle, with the
// command's failure when a plug-in registry command fails, and with
// "动态锁屏扩展尚未获系统识别，请检查应用签名或重新安装" when the registry does not list the
// extension afterwards.
Result<void> registerExtension(const std::filesystem::path& applicationBundle,
                               std::chrono::milliseconds watchdog = SystemCommand::defaultWatchdog);

}  // namespace orvane::host::ExtensionRegistration
