/*
 * Checks how file locations are worked out from the environment, from the running executable and
 * from the shape of a path. Variables are set or unset through scoped objects, and the functions
 * under test are called while those objects live, so the order of declarations decides what each
 * call sees. The bundle lookups take the executable's path as an argument, which lets them be
 * tried on made-up layouts.
 */
#include "platform/system/Paths.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/system/BundleLookup.h"
#include "platform/system/Settings.h"
#include "tests/fixtures/ScopedEnvironment.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::platform {
namespace {

using orvane::test::ScopedEnvironment;
using orvane::test::TemporaryFolder;
using system::BundleLookup;

// HOME points at an empty temporary folder and nothing is created below it, so the paths are put
// together without asking whether they exist.
TEST(Paths, EverythingHangsOffHome) {
    TemporaryFolder home;
    ScopedEnvironment setting("HOME", home.path().c_str());
    const auto container = home.path() / "Library/Containers/com.quorlane.orvane.wallpaperhost.extension/Data";
    EXPECT_EQ(paths::home(), home.path());
    EXPECT_EQ(paths::containerData(), container);
    EXPECT_EQ(paths::containerDocuments(), container / "Documents");
    EXPECT_EQ(paths::containerCaches(), container / "Library/Caches");
    EXPECT_EQ(paths::containerPreferences(), container / "Library/Preferences");
    EXPECT_EQ(paths::wallpaperStoreIndex(),
              home.path() / "Library/Application Support/com.apple.wallpaper/Store/Index.plist");
    EXPECT_EQ(paths::applicationSupport(), home.path() / "Library/Application Support");
}

TEST(Paths, WithoutHomeThePasswordDatabaseDecides) {
    ScopedEnvironment setting("HOME", nullptr);
    // The account running the tests is not known here, so only the form of the answer is checked:
    // present, and absolute for the folder.
    EXPECT_FALSE(paths::home().empty());
    EXPECT_TRUE(paths::home().is_absolute());
    EXPECT_FALSE(paths::userName().empty());
}

TEST(Settings, EnvironmentOverridesDefaults) {
    // One setting: its variable, the function that reads it, and the value expected without the
    // variable. The function pointer lets a single loop serve them all.
    struct Case {
        const char* variable;
        std::filesystem::path (*read)();
        const char* fallback;
    };
    const Case cases[] = {
        {"ORVANE_SYSFS_ROOT", &settings::sysfsRoot, "/sys"},
        {"ORVANE_KILLALL", &settings::killallCommand, "/usr/bin/killall"},
        {"ORVANE_PGREP", &settings::pgrepCommand, "/usr/bin/pgrep"},
    };
    for (const auto& c : cases) {
        {
            ScopedEnvironment unset(c.variable, nullptr);
            EXPECT_EQ(c.read(), c.fallback) << c.variable;
        }
        {
            // A variable set to the empty string counts as unset; otherwise the setting would
            // become an empty path.
            ScopedEnvironment empty(c.variable, "");
            EXPECT_EQ(c.read(), c.fallback) << c.variable;
        }
        ScopedEnvironment set(c.variable, "/opt/x");
        EXPECT_EQ(c.read(), "/opt/x") << c.variable;
    }
    // These two are only tried with the variable set, because their defaults depend on where the
    // running executable lies; StagedDefaultsSitInTheStagedTree covers those.
    ScopedEnvironment kit("ORVANE_WALLPAPERKIT", "/opt/kit");
    EXPECT_EQ(settings::wallpaperKitPath(), "/opt/kit");
    ScopedEnvironment pluginkit("ORVANE_PLUGINKIT", "/opt/pluginkit");
    EXPECT_EQ(settings::pluginkitCommand(), "/opt/pluginkit");
}

TEST(Settings, ExtensionSocketFallsBackFromSettingToRuntimeFolderToTmp) {
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/run/user/77");
    {
        // The explicit setting wins even though a runtime folder is set. The inner block ends the
        // override before the next step.
        ScopedEnvironment socket("ORVANE_EXTENSION_SOCKET", "/tmp/x.sock");
        EXPECT_EQ(settings::extensionSocket(), "/tmp/x.sock");
    }
    ScopedEnvironment socket("ORVANE_EXTENSION_SOCKET", nullptr);
    EXPECT_EQ(settings::extensionSocket(), "/run/user/77/orvane/wallpaper-extension.sock");
    // Lies over the earlier setting of the same variable. Locals are destroyed in reverse order,
    // so this one is undone before the one beneath it.
    ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", nullptr);
    // The user's number keeps users apart in the shared /tmp: for user 1000 the path is
    // /tmp/orvane-1000/wallpaper-extension.sock.
    EXPECT_EQ(settings::extensionSocket(),
              "/tmp/orvane-" + std::to_string(::getuid()) + "/wallpaper-extension.sock");
}

TEST(Settings, DisplaysFileOnlyWhenSet) {
    {
        ScopedEnvironment unset("ORVANE_DISPLAYS", nullptr);
        EXPECT_EQ(settings::displaysFile(), std::nullopt);
    }
    ScopedEnvironment set("ORVANE_DISPLAYS", "/tmp/d.json");
    EXPECT_EQ(settings::displaysFile(), std::filesystem::path("/tmp/d.json"));
}

TEST(Settings, StageRootIsTheFolderHoldingTheApplicationOrThePlatformTree) {
    TemporaryFolder stage;
    const auto host = stage.path() / "Orvane.app/Contents/MacOS/OrvaneWallpaperHost";
    const auto agent = stage.path() / "platform/bin/WallpaperAgent";
    // Only the folders are made, not the two executables, so finding the root does not require the
    // executable itself to exist.
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::create_directories(agent.parent_path());
    EXPECT_EQ(settings::stageRootFor(host), stage.path());
    EXPECT_EQ(settings::stageRootFor(agent), stage.path());
    EXPECT_EQ(settings::stageRootFor("/usr/bin/true"), std::nullopt);
}

TEST(Settings, StagedDefaultsSitInTheStagedTree) {
    ScopedEnvironment kit("ORVANE_WALLPAPERKIT", nullptr);
    ScopedEnvironment pluginkit("ORVANE_PLUGINKIT", nullptr);
    // Where the test binary runs from is not fixed, so the expected base follows the running
    // program: its stage root if it has one, otherwise the folder that holds it.
    const auto base = settings::stageRoot().value_or(BundleLookup::runningExecutable().parent_path());
    EXPECT_EQ(settings::wallpaperKitPath(),
              base / "platform/lib/WallpaperExtensionKit.framework/WallpaperExtensionKit");
    EXPECT_EQ(settings::pluginkitCommand(), base / "platform/bin/pluginkit");
}

TEST(BundleLookup, FindsTheNearestBundles) {
    const std::filesystem::path host = "/s/Orvane.app/Contents/MacOS/OrvaneWallpaperHost";
    const std::filesystem::path extension =
        "/s/Orvane.app/Contents/Extensions/OrvaneWallpaperExtension.appex/Contents/MacOS/OrvaneWallpaperExtension";
    EXPECT_EQ(BundleLookup::applicationBundle(host), std::filesystem::path("/s/Orvane.app"));
    EXPECT_EQ(BundleLookup::resourcesFolder(host), std::filesystem::path("/s/Orvane.app/Contents/Resources"));
    // From inside the extension the application lookup passes over the nearer .appex and goes on
    // to the .app around it, whereas enclosingBundle and resourcesFolder stop at the .appex.
    EXPECT_EQ(BundleLookup::applicationBundle(extension), std::filesystem::path("/s/Orvane.app"));
    EXPECT_EQ(BundleLookup::enclosingBundle(extension),
              std::filesystem::path("/s/Orvane.app/Contents/Extensions/OrvaneWallpaperExtension.appex"));
    EXPECT_EQ(BundleLookup::resourcesFolder(extension),
              std::filesystem::path("/s/Orvane.app/Contents/Extensions/OrvaneWallpaperExtension.appex/Contents/Resources"));
    EXPECT_EQ(BundleLookup::applicationBundle("/usr/bin/true"), std::nullopt);
    EXPECT_EQ(BundleLookup::resourcesFolder("/usr/bin/true"), std::nullopt);
    EXPECT_TRUE(BundleLookup::runningExecutable().is_absolute());
}

}  // namespace
}  // namespace orvane::platform
