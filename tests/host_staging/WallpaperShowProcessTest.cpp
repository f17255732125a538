// The whole road as a user meets it: "apply" puts a clip on the lock screen of a new user's two
// displays, the restarted agent launches the extension and acquires both surfaces, the desktop
// shows the preserved picture while the video is paused, a lock plays the video and an unlock
// brings the picture back. Driven and read back through the agent's control channel, with the
// real host tool, agent, supervisor and extension.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/AtomicFile.h"
#include "platform/graphics/PngCodec.h"
#include "tests/fixtures/AgentCommands.h"
#include "tests/fixtures/FramePattern.h"
#include "tests/host_staging/AgentHomeTest.h"
#include "tests/host_staging/StagingFixtures.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using platform::graphics::Image;

constexpr const char* kRequestID = "7C1F3C9E-2B4A-4D8E-9F00-1A2B3C4D5E6F";

class WallpaperShowProcessTest : public AgentHomeTest {
protected:
    // The picture each display shows now, by display UUID.
    std::map<std::string, Image> screenshot() {
        std::vector<std::string> uuids;
        for (const auto& display : layout_.displays) uuids.push_back(display.uuid);
        return AgentCommands::screenshot(home_ / ("shot-" + std::to_string(++shots_)), uuids, &lastMismatch_);
    }

    // The preserved picture of the display is on screen: over a grid of points, the surface shows
    // on average what the saved PNG has there once laid over the surface to cover it (aspect
    // fill); scaling blurs the picture's edges, so single points may differ.
    bool showsPreservedPicture(const Image& shown, const std::string& uuid) const {
        auto bytes = readFile(documents() / "preserved-desktop" / (uuid + ".png"));
        auto saved = bytes ? platform::graphics::PngCodec::decode(*bytes) : Result<Image>(commonError("no picture"));
        if (!saved) return false;
        const double scale = std::max(double(shown.width()) / saved->width(), double(shown.height()) / saved->height());
        constexpr int kGrid = 16;
        double difference = 0;
        for (int i = 0; i < kGrid; ++i) {
            for (int j = 0; j < kGrid; ++j) {
                const int x = (2 * i + 1) * shown.width() / (2 * kGrid);
                const int y = (2 * j + 1) * shown.height() / (2 * kGrid);
                const auto a = saved->pixel(static_cast<int>((x - shown.width() / 2.0) / scale + saved->width() / 2.0),
                                            static_cast<int>((y - shown.height() / 2.0) / scale + saved->height() / 2.0));
                const auto b = shown.pixel(x, y);
                difference += std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
            }
        }
        difference /= 3.0 * kGrid * kGrid;
        lastMismatch_ = uuid + ": mean difference " + std::to_string(difference);
        return difference < 20;
    }

    int shots_ = 0;
    mutable std::string lastMismatch_;
};

TEST_F(WallpaperShowProcessTest, AppliedVideoPlaysOnTheLockScreenWhileTheDesktopShowsThePreservedPicture) {
    const std::string request = R"({"videoPath":")" + StagingFixtures::shared().clip.string() + R"(","id":")" +
                                kRequestID + R"(","name":"Waves"})";
    const auto applied = run(stagePath("Orvane.app/Contents/MacOS/OrvaneWallpaperHost"), {"apply", request});
    ASSERT_TRUE(applied.exitedWith(0)) << applied.outputText();

    // Both displays show a surface of the extension, pulled at their rate, as the desktop.
    ASSERT_TRUE(eventually([&] {
        const auto lines = status();
        if (lines.size() != 2) return false;
        for (const auto& line : lines) {
            if (line["contextId"].is_null() || line["framesPulled"] == 0 || line["presentationMode"] != "desktop") return false;
        }
        return true;
    }));
    const auto before = status();
    EXPECT_NE(before[0]["contextId"], before[1]["contextId"]);
    // Each display's cache folder, lent with the acquire, gets the video's still.
    for (const auto& display : layout_.displays) {
        const fs::path cache = home_ / "Library/Caches/com.apple.wallpaper" / display.uuid;
        EXPECT_TRUE(eventually([&] {
            std::error_code error;
            for (const auto& file : fs::directory_iterator(cache, error)) {
                if (file.path().extension() == ".bmp") return true;
            }
            return false;
        })) << cache;
    }

    // The desktop is paused and the preserved picture covers the last frame.
    ASSERT_TRUE(eventually([&] {
        auto shown = screenshot();
        for (const auto& display : layout_.displays) {
            if (!shown.contains(display.uuid) || !showsPreservedPicture(shown.at(display.uuid), display.uuid)) return false;
        }
        return true;
    })) << lastMismatch_;

    // Locked: the video plays on both displays; two moments show two different frames.
    control({"lock"});
    std::map<std::string, std::set<int>> framesSeen;
    ASSERT_TRUE(eventually([&] {
        for (const auto& [uuid, picture] : screenshot()) {
            if (auto number = FramePattern::readFrameNumber(picture)) framesSeen[uuid].insert(*number);
        }
        for (const auto& display : layout_.displays) {
            if (framesSeen[display.uuid].size() < 2) return false;
        }
        return true;
    })) << "frames seen on the first display: " << framesSeen[layout_.displays[0].uuid].size();
    for (const auto& line : status()) EXPECT_EQ(line["presentationMode"], "locked");

    // Unlocked: the preserved picture is back.
    control({"unlock"});
    ASSERT_TRUE(eventually([&] {
        auto shown = screenshot();
        const auto& uuid = layout_.displays[1].uuid;
        return shown.contains(uuid) && showsPreservedPicture(shown.at(uuid), uuid);
    }));

    // Given up and taken back within the grace: the same context.
    const auto& second = layout_.displays[1].uuid;
    control({"invalidate", second});
    EXPECT_TRUE(status()[1]["contextId"].is_null());
    control({"acquire", second});
    EXPECT_EQ(status()[1]["contextId"], before[1]["contextId"]);
    ASSERT_TRUE(eventually([&] { return !readTextFile(documents() / "extension.log")->empty() &&
                                        readTextFile(documents() / "extension.log")->find(
                                            "[teardown] cancelled pending teardown for display 2 (re-acquired)") !=
                                            std::string::npos; }));

    // The state file names the video on both displays.
    auto state = nlohmann::json::parse(*readTextFile(documents() / "aurivex-state.json"));
    EXPECT_EQ(state["isActive"], true);
    EXPECT_EQ(state["contexts"].size(), 2u);

    // The staged tool: 0 and the lines on success, 1 and one line on standard error otherwise.
    const auto listed = runControl({"status"});
    EXPECT_TRUE(listed.exitedWith(0));
    const std::string lines = listed.outputText();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    const auto refused = runControl({"record", second, "soon", "30", (home_ / "r").string()});
    EXPECT_TRUE(refused.exitedWith(1));
    EXPECT_EQ(refused.outputText(), "wallpaper-agent-control: SECONDS must be a number above 0\n");
    const auto recorded = runControl({"record", layout_.displays[0].uuid, "0.5", "10", (home_ / "r").string()});
    EXPECT_TRUE(recorded.exitedWith(0)) << recorded.outputText();
    EXPECT_TRUE(fs::exists(home_ / "r" / "00004.png"));
}

// The control tool's snapshot: the extension photographs the video at the playing surface's
// moment into a shared surface, and the tool writes it as a PNG of the clip frame's own size.
TEST_F(WallpaperShowProcessTest, TheSnapshotCommandWritesAFrameOfThePlayingClip) {
    const std::string request = R"({"videoPath":")" + StagingFixtures::shared().clip.string() + R"(","id":")" +
                                kRequestID + R"(","name":"Waves"})";
    const auto applied = run(stagePath("Orvane.app/Contents/MacOS/OrvaneWallpaperHost"), {"apply", request});
    ASSERT_TRUE(applied.exitedWith(0)) << applied.outputText();
    const std::string& uuid = layout_.displays[0].uuid;
    ASSERT_TRUE(eventually([&] {
        const auto lines = status();
        return !lines.empty() && !lines[0]["contextId"].is_null() && lines[0]["framesPulled"] != 0;
    }));
    control({"lock"});

    const fs::path tool = stagePath("platform/bin/wallpaper-agent-control");
    const fs::path file = home_ / "snapshot.png";
    const auto taken = run(tool, {"snapshot", uuid, file.string()});
    ASSERT_TRUE(taken.exitedWith(0)) << taken.outputText();
    EXPECT_EQ(taken.outputText(), file.string() + "\n");
    auto bytes = readFile(file);
    ASSERT_TRUE(bytes) << bytes.error().message;
    auto picture = platform::graphics::PngCodec::decode(*bytes);
    ASSERT_TRUE(picture) << picture.error().message;
    // The clip's frame at its own size (not the display's), showing one of its 30 frame numbers.
    EXPECT_EQ(picture->size(), (platform::graphics::PixelSize{64, 48}));
    const auto number = FramePattern::readFrameNumber(*picture);
    ASSERT_TRUE(number) << "the snapshot shows no frame of the clip";
    EXPECT_GE(*number, 0);
    EXPECT_LT(*number, 30);

    // A display the agent does not have: status 1, one line, no file.
    const std::string unknown = "00000000-0000-0000-0000-00000000ABCD";
    const auto refused = run(tool, {"snapshot", unknown, (home_ / "none.png").string()});
    EXPECT_TRUE(refused.exitedWith(1));
    EXPECT_EQ(refused.outputText(), "wallpaper-agent-control: no display " + unknown + "\n");
    EXPECT_FALSE(fs::exists(home_ / "none.png"));
}

}  // namespace
}  // namespace orvane::test
