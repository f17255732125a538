// The plug-in registry command and the launch-services stand-in as the host's registration
// meets them, and the registration itself.

#include <fstream>

#include <gtest/gtest.h>

#include "HostFixture.h"
#include "host/runtime/ExtensionRegistration.h"
#include "platform/system/LaunchServices.h"
#include "platform/system/PluginRegistry.h"

namespace orvane::testing {
namespace {

namespace registration = host::ExtensionRegistration;
using platform::system::LaunchServices;
using platform::system::PluginElection;
using platform::system::PluginRegistry;

// Drives the plug-in registry at three levels: the pluginkit command run as a process, the
// registry and launch-services classes called directly, and the registration that combines them.
// They share state on disk, so what a command adds is visible to a PluginRegistry object created
// afterwards in the test itself. Each test builds its bundle under the fixture's home first,
// because both registries refuse paths that hold no proper bundle. The order of commands matters
// too: an election is refused until the plug-in has been added.
constexpr const char* kProvider = "com.quorlane.orvane.wallpaperhost.extension";

class PluginkitTest : public HostFixture {
protected:
    // An application bundle with an extension that names itself `identifier` (no Info.plist
    // when it is empty).
    std::filesystem::path application(const std::string& identifier) {
        const auto app = home() / "Applications" / "Orvane.app";
        const auto appex = app / registration::extensionBundlePath;
        std::filesystem::create_directories(appex / "Contents");
        std::filesystem::create_directories(app / "Contents" / "MacOS");
        // With an empty identifier the folders are still made, so a refusal is about the missing
        // Info.plist and not about a missing bundle path.
        if (!identifier.empty()) {
            // The stream is a temporary that closes at the end of the statement, so the file is
            // complete before another process reads it.
            std::ofstream(appex / "Contents" / "Info.plist")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                << "<key>CFBundleIdentifier</key><string>" << identifier << "</string>"
                << "<key>CFBundleVersion</key><string>7</string></dict></plist>\n";
        }
        return app;
    }
    ProcessOutcome pluginkit(const std::vector<std::string>& arguments) {
        return runProgram(stagePath("platform/bin/pluginkit"), arguments);
    }
};

TEST_F(PluginkitTest, ListsAPlugInOnlyOnceRegisteredAndNotIgnored) {
    const auto appex = application(kProvider) / registration::extensionBundlePath;
    auto listing = pluginkit({"-m", "-i", kProvider});
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.output, "");

    // Electing an unknown plug-in is an error, whereas listing one above gives status 0 and no
    // output.
    EXPECT_EQ(pluginkit({"-e", "use", "-i", kProvider}).status, 1);
    EXPECT_EQ(pluginkit({"-a", appex.string()}).status, 0);
    // A plug-in without an election is listed after five spaces; electing it turns the first into
    // a plus sign. The 7 comes from CFBundleVersion in the bundle written above.
    EXPECT_EQ(pluginkit({"-m", "-i", kProvider}).output, std::string("     ") + kProvider + "(7)\n");
    EXPECT_EQ(pluginkit({"-e", "use", "-i", kProvider}).status, 0);
    EXPECT_EQ(pluginkit({"-m", "-i", kProvider}).output, std::string("+    ") + kProvider + "(7)\n");
    EXPECT_EQ(pluginkit({"-m", "-i", "com.example.other"}).output, "");

    // Adding the bundle again keeps the user's election; ignoring hides the plug-in.
    EXPECT_EQ(pluginkit({"-a", appex.string()}).status, 0);
    EXPECT_EQ(PluginRegistry().matching(std::string_view(kProvider))->front().election, PluginElection::Use);
    EXPECT_EQ(pluginkit({"-e", "ignore", "-i", kProvider}).status, 0);
    EXPECT_EQ(pluginkit({"-m", "-i", kProvider}).output, "");
    // The ignored plug-in is hidden from the listing but stays in the registry, and adding it
    // twice has left one entry.
    EXPECT_EQ(PluginRegistry().all()->size(), 1u);
}

TEST_F(PluginkitTest, RefusesBadBundlesAndBadArguments) {
    const auto bare = application("") / registration::extensionBundlePath;
    auto noInfo = pluginkit({"-a", bare.string()});
    EXPECT_EQ(noInfo.status, 1);
    EXPECT_NE(noInfo.output.find("Info.plist"), std::string::npos) << noInfo.output;
    EXPECT_EQ(pluginkit({"-a", (home() / "missing.appex").string()}).status, 1);
    // Wrong usage gives status 2, which keeps it apart from status 1 for a well-formed command
    // that is refused.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"-a"}, {"-e", "use"}, {"-e", "maybe", "-i", kProvider}, {"-m", "-x"}, {"-q"}}) {
        EXPECT_EQ(pluginkit(arguments).status, 2);
    }
}

TEST_F(PluginkitTest, LaunchServicesRegistersApplicationsByPath) {
    const auto app = application(kProvider);
    const LaunchServices services;
    EXPECT_EQ(services.registerURL(app, true), 0);
    EXPECT_EQ(services.registerURL(app, true), 0);
    auto known = services.registrations();
    ASSERT_TRUE(known.ok());
    ASSERT_EQ(known->size(), 1u);
    // The stored path is the canonical one, so the expected path has to be resolved as well in
    // case the temporary folder lies behind a symbolic link.
    EXPECT_EQ(known->front().path, std::filesystem::canonical(app));
    EXPECT_EQ(services.registerURL(home() / "Nothing.app", true), LaunchServices::kFileNotFound);
    // This folder exists but is no application, so it gets a different code from the missing path
    // above.
    EXPECT_EQ(services.registerURL(home() / "Applications", true), LaunchServices::kNotAnApplication);
}

TEST_F(PluginkitTest, RegistrationRegistersElectsAndChecksTheListing) {
    const auto app = application(kProvider);
    auto registered = registration::registerExtension(app);
    ASSERT_TRUE(registered.ok()) << registered.error().message;
    EXPECT_EQ(LaunchServices().registrations()->size(), 1u);
    auto plugIns = PluginRegistry().all();
    ASSERT_EQ(plugIns->size(), 1u);
    // Adding alone leaves a plug-in without an election, so this value shows that the registration
    // also elected it.
    EXPECT_EQ(plugIns->front().election, PluginElection::Use);
    EXPECT_EQ(plugIns->front().path, std::filesystem::canonical(app / registration::extensionBundlePath));
}

TEST_F(PluginkitTest, RegistrationFailures) {
    auto notAnApp = registration::registerExtension(home() / "Nothing.app");
    ASSERT_FALSE(notAnApp.ok());
    EXPECT_EQ(notAnApp.error().message, "无法注册 Orvane 壁纸组件");

    // The registry's own refusal comes back with its output.
    auto bare = registration::registerExtension(application(""));
    ASSERT_FALSE(bare.ok());
    // A result of 0 from rfind with start 0 means the message begins with this text; the rest may
    // vary.
    EXPECT_EQ(bare.error().message.rfind("系统壁纸组件操作失败：pluginkit: not a plug-in bundle", 0), 0u)
        << bare.error().message;
}

TEST_F(PluginkitTest, RegistrationFailsWhenTheRegistryDoesNotListTheExtension) {
    // A registry that accepts everything and lists nothing.
    const auto silent = home() / "silent-pluginkit";
    // Exit status 0 for whatever arguments it gets makes adding and electing look successful,
    // which leaves the empty listing as the one sign of failure.
    std::ofstream(silent) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
    setEnvironment("ORVANE_PLUGINKIT", silent.string());
    auto result = registration::registerExtension(application(kProvider));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "动态锁屏扩展尚未获系统识别，请检查应用签名或重新安装");
}

}  // namespace
}  // namespace orvane::testing
