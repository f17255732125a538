// The staged extension answering the system picker, driven by a stand-in host process: the
// picker model of its library as the host decodes it, removal, selection and the context menu.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ExtensionHarness.h"
#include "common/AtomicFile.h"
#include "common/BinaryPlist.h"
#include "common/FileUrl.h"
#include "common/PlistValue.h"
#include "tests/fixtures/LibraryVideos.h"
#include "tests/fixtures/TemporaryFolder.h"
#include "tests/fixtures/TextFiles.h"

namespace orvane::ext::testing {
namespace {

namespace fs = std::filesystem;

const std::string kFirst = "0F4C1D2E-3B4A-4C5D-8E6F-7A8B9C0D1E2F";
const std::string kBroken = "5D3A9B1C-7E2F-4A6B-9C8D-1E0F2A3B4C5D";
const std::string kLast = "9E8D7C6B-5A4F-4E3D-8C2B-1A0F9E8D7C6B";

// The JSON after "picker => " on the client's output; null when there is none.
nlohmann::json pickerModel(const std::string& output) {
    // The client prints the model on one line, so the text from just after the marker up to the
    // next newline is the whole JSON.
    const std::string marker = "picker => ";
    const auto at = output.find(marker);
    if (at == std::string::npos) return nullptr;
    const auto end = output.find('\n', at);
    // With exceptions turned off, text that is not JSON gives a discarded value, so the caller's
    // is_object() check fails instead of the parse throwing. If the output ends without a newline,
    // end is npos and the count is merely too large, which substr clips to the end of the text.
    return nlohmann::json::parse(output.substr(at + marker.size(), end - at - marker.size()), nullptr, false);
}

// Each test calls startExtension() itself rather than relying on SetUp, because some must first
// put variables into the options' environment. Until then extension_ is null, so extension() and
// videos() must not be used.
class PickerProcessTest : public ::testing::Test {
protected:
    void startExtension(ExtensionProcess::Options options = {}) {
        extension_ = std::make_unique<ExtensionProcess>(std::move(options));
        // The library is written before start(), so the extension finds all three videos there
        // from its first look.
        const fs::path videos = extension_->documents() / "videos";
        test::writeLibraryVideo(videos, {kFirst, "Harbour", 100});
        // This is the entry that gets no thumbnail and no picker item. It lies between the other
        // two so that leaving it out can be seen not to disturb their order.
        test::writeLibraryVideo(videos, {kBroken, "Broken", 200, false});
        test::writeLibraryVideo(videos, {kLast, "Dunes", 300});
        ASSERT_TRUE(extension_->start()) << extension_->log();
        client_ = installClient(extension_->trustedFolder());
    }

    ExtensionProcess& extension() { return *extension_; }
    fs::path videos() const { return extension_->documents() / "videos"; }

    std::unique_ptr<ExtensionProcess> extension_;
    fs::path client_;
};

TEST_F(PickerProcessTest, TheHostDecodesTheLibraryAsOneGroupOnBothPages) {
    startExtension();
    const ClientRun run = extension().runClient(client_, {"picker"});
    // Status 0 only says that the client connected and went through its commands. A failed request
    // is printed as an error line and still exits 0, so the output has to be checked as well.
    ASSERT_EQ(run.status, 0) << run.output;
    const nlohmann::json model = pickerModel(run.output);
    ASSERT_TRUE(model.is_object()) << run.output << extension().log();

    // The model is const, and nlohmann's const operator[] requires the key to exist, so both pages
    // are asserted before they are indexed.
    ASSERT_TRUE(model.contains("desktop") && model.contains("screenSaver")) << model.dump(2);
    EXPECT_EQ(model["desktop"], model["screenSaver"]);
    const nlohmann::json& page = model["desktop"];
    EXPECT_EQ(page["refreshPolicy"], "default");
    EXPECT_EQ(page["isModificationDisabled"], false);
    // An assertion, not an expectation, because the next line indexes the first group.
    ASSERT_EQ(page["groups"].size(), 1u);
    const nlohmann::json& group = page["groups"][0];
    EXPECT_EQ(group["id"], "video-wallpapers");
    EXPECT_EQ(group["localizedName"], "Orvane Video Wallpapers");
    EXPECT_EQ(group["sortOrder"], -100);
    EXPECT_EQ(group["sortID"], "com.apple.wallpaper.aerials");
    EXPECT_EQ(group["shouldHideItemLabels"], false);
    // contains() is also true for a key whose value is null, so this demands that the keys are
    // left out altogether.
    EXPECT_FALSE(group.contains("allChoiceID") || group.contains("contextMenu") || group.contains("thumbnail"));

    // The undecodable video in the middle is left out; the others keep library order.
    ASSERT_EQ(group["items"].size(), 2u) << group.dump(2);
    const std::vector<std::pair<std::string, std::string>> expected = {{kFirst, "Harbour"}, {kLast, "Dunes"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [id, name] = expected[i];
        const nlohmann::json& item = group["items"][i];
        EXPECT_EQ(item["id"]["id"], id);
        EXPECT_EQ(item["localizedName"], name);
        EXPECT_EQ(item["choice"]["name"], name);
        // The whole id object is compared, so the provider and files checked below hold for the
        // choice too.
        EXPECT_EQ(item["choice"]["id"], item["id"]);
        EXPECT_EQ(item["id"]["descriptor"]["provider"], "com.quorlane.orvane.wallpaperhost.extension");
        EXPECT_EQ(item["id"]["descriptor"]["files"], nlohmann::json::array({fileURLString(videos() / id / "video.mp4")}));
        const std::string thumbnail = fileURLString(videos() / id / "thumbnail.jpg");
        EXPECT_EQ(item["thumbnail"], nlohmann::json({{"image", thumbnail}}));
        // The URL in the model would look the same without a file behind it, so the thumbnail is
        // also looked up on disk.
        EXPECT_TRUE(fs::is_regular_file(videos() / id / "thumbnail.jpg"));
    }
    // One failure line for one picker request, although the model carries the library on two
    // pages.
    EXPECT_EQ(extension().countLines("] [VideoLibrary] Thumbnail failed for " + kBroken + ": "), 1u) << extension().log();
    EXPECT_EQ(extension().countLines("  [Settings] Remapped to WallpaperSettingsViewModelsXPC"), 1u);
}

TEST_F(PickerProcessTest, WithoutTheHostClassThePickerGetsNoModelAndNoError) {
    ExtensionProcess::Options options;
    // The variable has to be in the options before startExtension(), which hands them to the new
    // process.
    options.environment["ORVANE_WALLPAPERKIT_HIDE_CLASSES"] = "WallpaperSettingsViewModelsXPC";
    startExtension(options);
    const ClientRun run = extension().runClient(client_, {"picker"});
    // The client would print a refused call in the same "error:" form, so the full message is
    // matched: it says that an answer came and held no model.
    EXPECT_NE(run.output.find("picker => error: the extension answered the picker request with no model"),
              std::string::npos)
        << run.output;
    EXPECT_GE(extension().countLines("  [Remap] WallpaperSettingsViewModelsXPC class not found"), 1u)
        << extension().log();
    EXPECT_EQ(extension().countLines("  [Settings] Build failed, using empty fallback"), 1u);
}

TEST_F(PickerProcessTest, RemovalDeletesTheVideoAndTellsTheHostItsSnapshotsAreStale) {
    startExtension();
    // The client runs its commands in order on one connection, so the valid removal is finished
    // before the id with a path in it is sent.
    const ClientRun run = extension().runClient(client_, {"remove:" + kFirst, "remove:../" + kLast});
    ASSERT_EQ(run.status, 0) << run.output;
    // Callback and reply are matched as one string, which fixes their order: the host hears that
    // its snapshots are stale before the removal is answered.
    EXPECT_NE(run.output.find("callback invalidateSnapshotsWithReply:\nremove:" + kFirst + " => nil\n"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(videos() / kFirst));
    EXPECT_TRUE(fs::exists(videos() / kLast)) << "an unsafe id reaches no folder";
    EXPECT_EQ(extension().countLines("] [VideoLibrary] Removed: " + kFirst), 1u) << extension().log();
    EXPECT_EQ(extension().countLines("] [VideoLibrary] Refusing to remove unsafe id: ../" + kLast), 1u);
    EXPECT_EQ(extension().countLines("Stopped"), 0u) << "no surface showed the video";
}

TEST_F(PickerProcessTest, SelectionIsStoredInTheExtensionsDefaults) {
    startExtension();
    // The second id is a known one with a digit added, so it matches no video. It comes last so
    // that the stored value below also shows that an unknown selection does not replace a good
    // one.
    const ClientRun run = extension().runClient(client_, {"select:" + kLast, "select:" + kBroken + "0"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("select:" + kLast + " => nil\n"), std::string::npos) << run.output;
    EXPECT_EQ(extension().countLines("=== CHOICE CHANGED === videoID: " + kLast), 1u) << extension().log();
    EXPECT_EQ(extension().countLines("selectedChoicesDidChange: unknown video " + kBroken + "0"), 1u);

    const fs::path defaults = extension().home() /
                              "Library/Containers/com.quorlane.orvane.wallpaperhost.extension/Data/Library/Preferences/"
                              "com.quorlane.orvane.wallpaperhost.extension.plist";
    auto bytes = readFile(defaults);
    ASSERT_TRUE(bytes.ok()) << defaults;
    auto stored = plist::readBinary(*bytes);
    ASSERT_TRUE(stored.ok() && stored->dictionary());
    const plist::Value* selected = stored->dictionary()->find("selectedVideoID");
    // Both steps can give null, for a missing key and for a value that is no string, so they are
    // asserted before the dereference.
    ASSERT_TRUE(selected && selected->string());
    EXPECT_EQ(*selected->string(), kLast);
}

TEST_F(PickerProcessTest, TheAddVideoItemOpensTheCompanionApplicationsURL) {
    test::TemporaryFolder folder;
    const fs::path opener = folder / "opener";
    const fs::path opened = folder / "opened";
    // The script appends each argument as a line of its own, so a second opening or an extra
    // argument would show up as another line in the file.
    test::writeText(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    ExtensionProcess::Options options;
    options.environment["ORVANE_URL_OPENER"] = opener.string();
    startExtension(options);

    const ClientRun run = extension().runClient(client_, {"menu:Add-Video", "menu:add-video"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("menu:add-video => nil\n"), std::string::npos) << run.output;
    EXPECT_TRUE(extension().waitForLines("  NSWorkspace.open = true")) << extension().log();
    // The opener is a process of its own and may write after the log line has appeared, so the
    // file is polled for up to 1000 x 10 ms, about 10 seconds.
    for (int i = 0; i < 1000 && test::readText(opened).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(test::readText(opened), "orvane://wallpaper/add-video\n") << "only the exact item opens it";
    // The action is logged under the identifier as it came, even for the item that opens nothing.
    EXPECT_EQ(extension().countLines("=== CONTEXT MENU ACTION === identifier: Add-Video"), 1u);
    EXPECT_EQ(extension().countLines("  Launching companion app via NSWorkspace"), 1u);
}

}  // namespace
}  // namespace orvane::ext::testing
