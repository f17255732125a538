// The system picker as the agent drives it: `wallpaper-agent-control picker`, `select` and
// `remove` ask the running agent, which asks the extension as the system's host does. A video
// applied to both displays of a new user's home plays beside two more videos of the library;
// the real host tool, agent, supervisor and extension run, on generated clips.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fixtures/LibraryVideos.h"
#include "tests/host_staging/AgentHomeTest.h"
#include "tests/host_staging/StagingFixtures.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kApplied = "3A7E5C1D-9B2F-4E6A-8C0D-5F1E2A3B4C6D";
const std::string kHarbour = "0F4C1D2E-3B4A-4C5D-8E6F-7A8B9C0D1E2F";
const std::string kDunes = "9E8D7C6B-5A4F-4E3D-8C2B-1A0F9E8D7C6B";

class PickerControlProcessTest : public AgentHomeTest {
protected:
    void SetUp() override {
        AgentHomeTest::SetUp();
        if (HasFatalFailure()) return;
        const std::string request = R"({"videoPath":")" + StagingFixtures::shared().clip.string() + R"(","id":")" +
                                    kApplied + R"(","name":"Waves"})";
        const auto applied = run(stagePath("Orvane.app/Contents/MacOS/OrvaneWallpaperHost"), {"apply", request});
        ASSERT_TRUE(applied.exitedWith(0)) << applied.outputText();
        // Older than the applied video, so the picker lists them first.
        writeLibraryVideo(documents() / "videos", {kHarbour, "Harbour", 100});
        writeLibraryVideo(documents() / "videos", {kDunes, "Dunes", 200});
        ASSERT_TRUE(eventually([&] { return everyDisplayShowsASurface(); }));
        // The extension reports both surfaces once it has installed their renderers.
        ASSERT_TRUE(eventually([&] { return videosOnDisplays() == std::vector<std::string>{kApplied, kApplied}; }))
            << state().dump();
    }

    // The items of the picker's one group, as the control tool prints the model; both pages
    // must hold the same.
    std::vector<std::pair<std::string, std::string>> pickerItems() const {
        const auto listed = runControl({"picker"});
        const std::string output = listed.outputText();
        EXPECT_TRUE(listed.exitedWith(0)) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << "one line: " << output;
        const auto model = nlohmann::json::parse(output, nullptr, false);
        if (!model.is_object() || !model.contains("desktop") || model["desktop"]["groups"].size() != 1) {
            ADD_FAILURE() << output;
            return {};
        }
        EXPECT_EQ(model["desktop"], model["screenSaver"]);
        std::vector<std::pair<std::string, std::string>> items;
        for (const auto& item : model["desktop"]["groups"][0]["items"])
            items.emplace_back(item["id"]["id"].get<std::string>(), item["localizedName"].get<std::string>());
        return items;
    }

    nlohmann::json state() const { return readJson(documents() / "aurivex-state.json"); }

    // The ids the state file names on its displays.
    std::vector<std::string> videosOnDisplays() const {
        std::vector<std::string> ids;
        const nlohmann::json file = state();
        if (!file.contains("contexts")) return {"no contexts"};
        for (const auto& context : file["contexts"]) ids.push_back(context.value("videoID", ""));
        return ids;
    }

    // Exit 1 and exactly one line on standard error.
    void expectRefused(const std::vector<std::string>& words, const std::string& line) const {
        const auto refused = runControl(words);
        EXPECT_TRUE(refused.exitedWith(1)) << words[0];
        EXPECT_EQ(refused.outputText(), "wallpaper-agent-control: " + line + "\n");
    }
};

TEST_F(PickerControlProcessTest, PickerListsTheLibraryAndSelectRecordsTheChoiceInTheStateFile) {
    const std::vector<std::pair<std::string, std::string>> library = {
        {kHarbour, "Harbour"}, {kDunes, "Dunes"}, {kApplied, "Waves"}};
    EXPECT_EQ(pickerItems(), library);

    const auto selected = runControl({"select", kDunes});
    EXPECT_TRUE(selected.exitedWith(0)) << selected.outputText();
    EXPECT_EQ(selected.outputText(), "");
    EXPECT_EQ(state()["currentVideoID"], kDunes) << state().dump();
    EXPECT_EQ(state()["currentVideoName"], "Dunes");
    // Selection changes no surface: both displays still show the applied video.
    EXPECT_EQ(videosOnDisplays(), (std::vector<std::string>{kApplied, kApplied}));

    // The host can only name what the picker offers.
    const std::string unknown = "11111111-2222-4333-8444-555555555555";
    expectRefused({"select", unknown}, "the extension's picker offers no video " + unknown);
    expectRefused({"select", "../" + kDunes}, "the extension's picker offers no video ../" + kDunes);
    expectRefused({"select"}, "unknown command or wrong arguments: select (commands: status, lock, unlock, sleep, "
                              "wake, idle, invalidate DISPLAY-UUID, acquire DISPLAY-UUID, screenshot DIR, record "
                              "DISPLAY-UUID SECONDS FPS DIR, snapshot DISPLAY-UUID FILE.png, picker, select VIDEO-ID, "
                              "remove VIDEO-ID)");
    EXPECT_EQ(state()["currentVideoID"], kDunes) << "a refused selection changes nothing";
}

TEST_F(PickerControlProcessTest, RemovingTheVideoOfBothDisplaysStopsBothSurfacesAtOnceAndDeletesIt) {
    ASSERT_TRUE(fs::exists(documents() / "videos" / kApplied / "video.mp4"));

    const auto removed = runControl({"remove", kApplied});
    ASSERT_TRUE(removed.exitedWith(0)) << removed.outputText();
    EXPECT_EQ(removed.outputText(),
              "stopped " + layout_.displays[0].uuid + "\nstopped " + layout_.displays[1].uuid + "\n");
    // At once: the first status after the answer shows neither surface.
    for (const auto& line : status()) {
        EXPECT_TRUE(line["contextId"].is_null()) << line.dump();
        EXPECT_EQ(line["presentationMode"], "none");
    }
    EXPECT_FALSE(fs::exists(documents() / "videos" / kApplied));
    std::vector<std::string> indexed;
    const nlohmann::json index = readJson(documents() / "library.json");
    for (const auto& record : index) indexed.push_back(record["id"]);
    EXPECT_EQ(indexed, (std::vector<std::string>{kHarbour, kDunes}));
    EXPECT_TRUE(videosOnDisplays().empty()) << state().dump();
    EXPECT_NE(state().value("currentVideoID", ""), kApplied) << state().dump();
    EXPECT_EQ(state()["isActive"], true);
    const std::vector<std::pair<std::string, std::string>> left = {{kHarbour, "Harbour"}, {kDunes, "Dunes"}};
    EXPECT_EQ(pickerItems(), left);

    // Gone from the picker, so the host cannot name it again; the other videos stay.
    expectRefused({"remove", kApplied}, "the extension's picker offers no video " + kApplied);
    expectRefused({"remove", "not-a-video"}, "the extension's picker offers no video not-a-video");
    EXPECT_TRUE(fs::exists(documents() / "videos" / kHarbour / "video.mp4"));
}

}  // namespace
}  // namespace orvane::test
