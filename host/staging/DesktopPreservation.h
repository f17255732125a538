#pragma once
// The desktop pictures the displays showed before this system's edit. Once the store hands a
// display's desktop to the extension, the extension decides what the desktop shows; so that it
// keeps looking as the user left it, the user's own picture of each target display (from the
// store without the edit) is saved, at the display's pixel size, as
//   <container Documents>/preserved-desktop/{display UUID}.png
// for the extension to show above its paused video. Files are replaced, never deleted.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/PlistValue.h"
#include "common/Result.h"
#include "platform/system/Displays.h"

namespace orvane::host::DesktopPreservation {

inline constexpr std::string_view folderName = "preserved-desktop";

// Where the pictures come from and go: the system's by default; tests give their own.
struct Environment {
    std::filesystem::path documents;
    std::filesystem::path store;
    std::filesystem::path journal;
    // The screens in the system's order, each with its desktop picture as the system knows it.
    std::function<Result<std::vector<platform::system::Display>>()> screens;

    static Environment system();
};

// The file of one display.
std::filesystem::path pictureFile(const std::filesystem::path& documents, std::string_view display);

// Saves the picture of every screen whose UUID text is in `displays`; other screens, and target
// displays that are not online, are skipped. A display whose own choice already is the
// extension's keeps an existing file. Fails with "无法保留{name}的原桌面，请先为它选择一张本地桌面图片"
// when no picture or video frame can be made for a display and "无法保存原桌面图片" when the PNG
// cannot be made or "preserved-desktop" is a symbolic link; store, journal and file errors are passed on. The first failure ends the
// run; pictures saved before it stay.
//
// `picturesInHand`, when given, is called once every display to be saved has its picture
// decoded (at once when there is none to save), from whichever thread got the last one; it is
// not called when a display has no picture. From then on the pictures can only fail when memory
// runs out or a picture cannot be written, so work that must not happen for a display without a
// picture can start beside the rest.
Result<void> prepare(const std::vector<std::string>& displays, const Environment& environment = Environment::system(),
                     const std::function<void()>& picturesInHand = {});

// The file URLs anywhere in a value: strings that are file URLs, and inside data that is itself
// a property list, in dictionary and array order.
std::vector<std::filesystem::path> fileURLs(const plist::Value& value);

}  // namespace orvane::host::DesktopPreservation
