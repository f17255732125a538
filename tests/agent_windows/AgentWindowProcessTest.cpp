// The agent shows what it pulls. With an X server there (a private Xvfb), each display gets a
// window titled with its UUID, the displays side by side and shrunk to fit the screen, and each
// window shows the frames the agent pulls: the picture the control tool's screenshot has, and a
// playing video's frames as they change, through shared memory or, where the server offers
// none, over the socket. A server that goes away takes the windows, not the agent; without a
// server, or with one that never answers, the agent pulls as before. The real host tool, supervisor, agent and
// extension, on a generated clip.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/AgentControl.h"
#include "agent/WindowLayout.h"
#include "common/AtomicFile.h"
#include "platform/graphics/ImageScaler.h"
#include "platform/graphics/PngCodec.h"
#include "platform/system/ProcessRunner.h"
#include "tests/fixtures/AgentCommands.h"
#include "tests/fixtures/ClipGenerator.h"
#include "tests/fixtures/FramePattern.h"
#include "tests/fixtures/ScopedEnvironment.h"
#include "tests/fixtures/SupervisedAgent.h"
#include "tests/fixtures/TemporaryFolder.h"
#include "tests/fixtures/VirtualXServer.h"
#include "tests/host_staging/DemoHome.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using platform::graphics::Image;
using platform::graphics::PixelRect;
using platform::graphics::PixelSize;

fs::path stagePath(const std::string& relative) { return fs::path(ORVANE_STAGE_DIR) / relative; }

// A screen the two displays' row (4304 x 1964 pixels) must shrink to fit, and one it fits as it is.
constexpr PixelSize kSmallScreen{1920, 1080};
constexpr PixelSize kLargeScreen{4400, 2000};

// How far apart two pictures of one size are: the mean difference of their colour channels
// averaged over a grid of blocks, which two scalers of one picture agree on even where single
// pixels differ.
double blockDifference(const Image& a, const Image& b) {
    constexpr int kBlocks = 12;
    double difference = 0;
    for (int bx = 0; bx < kBlocks; ++bx) {
        for (int by = 0; by < kBlocks; ++by) {
            const int x0 = bx * a.width() / kBlocks, x1 = (bx + 1) * a.width() / kBlocks;
            const int y0 = by * a.height() / kBlocks, y1 = (by + 1) * a.height() / kBlocks;
            double sums[2][3] = {};
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const auto p = a.pixel(x, y), q = b.pixel(x, y);
                    sums[0][0] += p.blue, sums[0][1] += p.green, sums[0][2] += p.red;
                    sums[1][0] += q.blue, sums[1][1] += q.green, sums[1][2] += q.red;
                }
            }
            const double count = std::max(1, (x1 - x0) * (y1 - y0));
            for (int channel = 0; channel < 3; ++channel) difference += std::abs(sums[0][channel] - sums[1][channel]) / count;
        }
    }
    return difference / (3.0 * kBlocks * kBlocks);
}

class AgentWindowProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VirtualXServer::executable()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup-deps installs it)";
        auto started = xserver_.start(screen(), sharedMemory());
        ASSERT_TRUE(started.ok()) << started.error().message;
        auto layout = DemoHome::prepare(home_.path());
        ASSERT_TRUE(layout.ok()) << layout.error().message;
        layout_ = *layout;
        // As wide as the second display, which then shows every cell of the frame number.
        ASSERT_TRUE(ClipGenerator::writeClip(home_ / "clip.mp4", {.size = {128, 72}, .frameRateNumerator = 30, .frameCount = 30}));
        fs::create_directories(home_ / "run");
        fs::permissions(home_ / "run", fs::perms::owner_all);
        environment_ = {{"HOME", home_.path().string()},
                        {"DISPLAY", xserver_.display()},
                        {"ORVANE_DISPLAYS", layout_.displaysFile.string()},
                        {"ORVANE_PLUGINKIT", stagePath("platform/bin/pluginkit").string()},
                        {"ORVANE_EXTENSION_SOCKET", (home_ / "run" / "extension.sock").string()}};
    }

    void TearDown() override { supervisor_.stop(); }

    virtual PixelSize screen() const { return kSmallScreen; }
    virtual VirtualXServer::SharedMemory sharedMemory() const { return VirtualXServer::SharedMemory::offered; }

    // Starts the supervisor and puts the clip on both displays' lock screens.
    void applyClip() {
        settings_.emplace(environment_);
        auto started = supervisor_.start(stagePath("platform/bin/wallpaper-agent-supervisor"), environment_);
        ASSERT_TRUE(started.ok()) << started.error().message;
        const std::string request = R"({"videoPath":")" + (home_ / "clip.mp4").string() +
                                    R"(","id":"0A6C0E5E-8E0B-4C55-9D7B-3C2A1F0E9D11","name":"Clip"})";
        platform::system::ProcessOptions options;
        options.watchdog = std::chrono::seconds(40);
        auto applied =
            platform::system::ProcessRunner::run(stagePath("Orvane.app/Contents/MacOS/OrvaneWallpaperHost"), {"apply", request}, options);
        ASSERT_TRUE(applied.ok());
        ASSERT_TRUE(applied->exitedWith(0)) << applied->outputText();
        // The agent restarted by "apply" answers once it has opened its windows.
        ASSERT_TRUE(eventually([&] {
            const auto lines = AgentCommands::statusOnceRunning().value_or(std::vector<nlohmann::json>{});
            if (lines.size() != 2) return false;
            for (const auto& line : lines) {
                if (line["contextId"].is_null() || line["framesPulled"] == 0) return false;
            }
            return true;
        }));
    }

    std::vector<std::string> control(const std::vector<std::string>& words) const { return AgentCommands::control(words); }
    std::vector<nlohmann::json> status() const { return AgentCommands::status(); }
    static bool eventually(const std::function<bool()>& done) { return AgentCommands::eventually(done); }

    std::uint64_t framesPulled(std::size_t display) const {
        const auto lines = status();
        return lines.size() > display ? lines[display]["framesPulled"].get<std::uint64_t>() : 0;
    }

    std::optional<pid_t> agentPid() const {
        auto listed = platform::system::ProcessRunner::run("/usr/bin/pgrep", {"-P", std::to_string(supervisor_.pid()), "-x", "WallpaperAgent"});
        if (!listed || !listed->exitedWith(0)) return std::nullopt;
        return static_cast<pid_t>(std::stol(listed->outputText()));
    }

    // The control tool's picture of each display, by display UUID.
    std::map<std::string, Image> screenshot() {
        std::vector<std::string> uuids;
        for (const auto& display : layout_.displays) uuids.push_back(display.uuid);
        return AgentCommands::screenshot(home_ / ("shot-" + std::to_string(++shots_)), uuids);
    }

    // The agent's window of each display, by display UUID (the UUID in its title).
    std::map<std::string, VirtualXServer::Window> windows() const {
        std::map<std::string, VirtualXServer::Window> found;
        auto listed = xserver_.windows();
        if (!listed) return found;
        for (const auto& window : *listed) {
            for (const auto& display : layout_.displays) {
                if (window.title.find(display.uuid) != std::string::npos) found.emplace(display.uuid, window);
            }
        }
        return found;
    }

    Image windowPicture(const std::string& uuid) const {
        auto shown = windows();
        if (!shown.contains(uuid)) return {};
        auto picture = xserver_.picture(shown.at(uuid).frame);
        return picture ? *picture : Image();
    }

    VirtualXServer xserver_;
    TemporaryFolder home_;
    DemoHome::Layout layout_;
    std::map<std::string, std::string> environment_;
    std::optional<ScopedEnvironment> settings_;
    SupervisedAgent supervisor_;
    int shots_ = 0;
};

// A screen, and whether its server lets the agent hand over frames in shared memory (without it,
// every frame goes over the socket in requests of the server's largest size).
struct Screen {
    std::string name;
    PixelSize size;
    VirtualXServer::SharedMemory sharedMemory = VirtualXServer::SharedMemory::offered;
};

void PrintTo(const Screen& screen, std::ostream* out) { *out << screen.name; }

class AgentWindowScreenTest : public AgentWindowProcessTest, public ::testing::WithParamInterface<Screen> {
protected:
    PixelSize screen() const override { return GetParam().size; }
    VirtualXServer::SharedMemory sharedMemory() const override { return GetParam().sharedMemory; }
};

TEST_P(AgentWindowScreenTest, EachDisplaysWindowShowsTheFramesTheAgentPulls) {
    applyClip();

    // One window per display, titled with its UUID, side by side and shrunk to fit the screen.
    std::vector<PixelSize> sizes;
    for (const auto& display : layout_.displays) sizes.push_back(agent::WindowLayout::pixelSize(display));
    const auto places = agent::WindowLayout::arrange(sizes, screen());
    ASSERT_TRUE(eventually([&] { return windows().size() == 2; }));
    for (std::size_t i = 0; i < layout_.displays.size(); ++i) {
        EXPECT_EQ(windows().at(layout_.displays[i].uuid).frame, places[i]) << layout_.displays[i].uuid;
    }
    // Drawn scaled on the small screen, pixel for pixel on the large one.
    EXPECT_EQ(places[0].width < sizes[0].width, screen() == kSmallScreen);

    // The paused desktop (the preserved picture over the last frame): each window shows, scaled
    // to the window, what the control tool's screenshot of its display shows.
    std::string mismatch;
    ASSERT_TRUE(eventually([&] {
        auto shots = screenshot();
        for (const auto& display : layout_.displays) {
            const Image shown = windowPicture(display.uuid);
            if (!shots.contains(display.uuid) || shown.empty()) return false;
            auto expected = platform::graphics::ImageScaler::scaled(shots.at(display.uuid), shown.size());
            if (!expected) return false;
            const double difference = blockDifference(*expected, shown);
            mismatch = display.uuid + ": mean block difference " + std::to_string(difference);
            if (difference > 6) return false;
        }
        return true;
    })) << mismatch;
    // A window is drawn, not just black: the desktop pictures are bright in places.
    EXPECT_GT(blockDifference(windowPicture(layout_.displays[0].uuid), Image(places[0].size())), 20);

    // Locked, the video plays, and each window shows its frames as they change.
    control({"lock"});
    std::map<std::string, std::set<int>> framesShown;
    ASSERT_TRUE(eventually([&] {
        for (const auto& display : layout_.displays) {
            if (auto number = FramePattern::readFrameNumber(windowPicture(display.uuid))) framesShown[display.uuid].insert(*number);
        }
        for (const auto& display : layout_.displays) {
            if (framesShown[display.uuid].size() < 3) return false;
        }
        return true;
    })) << "frames shown on the first display: " << framesShown[layout_.displays[0].uuid].size();

    // Asleep, nothing is pulled but what a screenshot pulls, and the window then shows that very
    // frame; awake again, the video moves on. Round after round, so that the window keeps up
    // with the playing video and not only with its first frames.
    const auto& uuid = layout_.displays[1].uuid;
    std::optional<int> pulled, shown;
    for (int round = 0; round < 4; ++round) {
        control({"sleep"});
        ASSERT_TRUE(eventually([&] {
            auto shots = screenshot();
            if (!shots.contains(uuid)) return false;
            pulled = FramePattern::readFrameNumber(shots.at(uuid));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            shown = FramePattern::readFrameNumber(windowPicture(uuid));
            return pulled && pulled == shown;
        })) << "round " << round << ": pulled " << pulled.value_or(-1) << ", shown " << shown.value_or(-1);
        const int asleepAt = *shown;
        control({"wake"});
        ASSERT_TRUE(eventually([&] {
            shown = FramePattern::readFrameNumber(windowPicture(uuid));
            return shown && *shown != asleepAt;
        })) << "round " << round << ": the window stays at frame " << asleepAt;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

TEST_F(AgentWindowProcessTest, TheAgentOutlivesItsXServerAndKeepsPulling) {
    applyClip();
    ASSERT_TRUE(eventually([&] { return windows().size() == 2; }));
    const auto before = agentPid();
    ASSERT_TRUE(before);

    xserver_.stop();
    const std::uint64_t pulledThen = framesPulled(0);
    ASSERT_TRUE(eventually([&] { return framesPulled(0) > pulledThen + 10; }));
    EXPECT_EQ(agentPid(), before);
    EXPECT_EQ(screenshot().size(), 2u);
}

TEST_F(AgentWindowProcessTest, WithNoServerWhereDisplayPointsTheAgentPullsAsBefore) {
    // A display number nobody serves.
    xserver_.stop();
    environment_["DISPLAY"] = ":65000";
    applyClip();
    const auto before = agentPid();
    const std::uint64_t pulledThen = framesPulled(1);
    ASSERT_TRUE(eventually([&] { return framesPulled(1) > pulledThen + 10; }));
    EXPECT_EQ(agentPid(), before);
}

TEST_F(AgentWindowProcessTest, AServerThatTakesConnectionsButNeverAnswersHoldsNothingUp) {
    // A stopped server's socket: connections queue on it and nothing ever answers. xcb looks for
    // display :N at the abstract socket "/tmp/.X11-unix/XN" first.
    xserver_.stop();
    const int number = 64000 + static_cast<int>(getpid() % 1000);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), length), 0) << std::strerror(errno);
    ASSERT_EQ(listen(listener, 16), 0);
    environment_["DISPLAY"] = ":" + std::to_string(number);

    applyClip();
    const auto before = agentPid();
    const std::uint64_t pulledThen = framesPulled(1);
    ASSERT_TRUE(eventually([&] { return framesPulled(1) > pulledThen + 10; }));
    EXPECT_EQ(agentPid(), before);
    EXPECT_EQ(screenshot().size(), 2u);
    close(listener);
}

INSTANTIATE_TEST_SUITE_P(Screens, AgentWindowScreenTest,
                         ::testing::Values(Screen{"Shrunk", kSmallScreen}, Screen{"FullSize", kLargeScreen},
                                           Screen{"FullSizeWithoutSharedMemory", kLargeScreen, VirtualXServer::SharedMemory::withheld}),
                         [](const ::testing::TestParamInfo<Screen>& shown) { return shown.param.name; });

}  // namespace
}  // namespace orvane::test
