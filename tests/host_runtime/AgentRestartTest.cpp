// The agent's restart and wait, with scripted pgrep and killall, waiting on the manual clock.

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostFixture.h"
#include "host/runtime/AgentRestart.h"
#include "platform/system/Paths.h"

namespace orvane::testing {
namespace {

namespace agent = host::AgentRestart;

constexpr const char* kComponentFailure = "系统壁纸组件操作失败：";

using namespace std::chrono_literals;

// A wait of four looks, so that a failing wait runs few commands.
agent::Timing shortTiming() {
    return agent::Timing{.commandWatchdog = 200ms, .agentWait = 1000ms, .agentPoll = 250ms};
}

class AgentRestartTest : public HostFixture {
protected:
    // A shell script standing in for a system command; the command's arguments are appended
    // to calls.log, one call per line.
    std::filesystem::path script(const std::string& name, const std::string& body) {
        const auto path = home() / name;
        std::ofstream(path) << "#!/bin/sh\necho \"$@\" >> '" << (home() / (name + ".log")).string() << "'\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    std::vector<std::string> calls(const std::string& name) {
        std::vector<std::string> lines;
        std::ifstream in(home() / (name + ".log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void use(const char* setting, const std::filesystem::path& path) { setEnvironment(setting, path.string()); }
    Result<void> restart() { return agent::restartAgentAndWait(shortTiming(), *clock); }
};

TEST(AgentRestartLines, SplitsAtEveryLineEndAndDropsEmptyPieces) {
    EXPECT_EQ(agent::splitLines("1\n2\r\n3\v4\f5\xC2\x85" "6\xE2\x80\xA8" "7\xE2\x80\xA9" "8\n\n"),
              (std::set<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_TRUE(agent::splitLines("").empty());
    EXPECT_TRUE(agent::splitLines("\n\r\n").empty());
    EXPECT_EQ(agent::splitLines("42"), std::set<std::string>{"42"});
    EXPECT_EQ(agent::splitLines("7\n7\n"), std::set<std::string>{"7"});
}

TEST_F(AgentRestartTest, RestartSucceedsOnceANewAgentShowsUp) {
    // Not running before; the third look finds one.
    use("ORVANE_PGREP", script("pgrep", "n=$(wc -l < \"$0.log\")\n[ \"$n\" -ge 3 ] && { echo 501; exit 0; }\nexit 1\n"));
    use("ORVANE_KILLALL", script("killall", "echo 'No matching processes'; exit 1\n"));
    auto restarted = restart();
    ASSERT_TRUE(restarted.ok()) << restarted.error().message;
    // One pause between the look that found none and the one that found it.
    EXPECT_EQ(elapsed(), 250ms);
    const std::string user = platform::paths::userName();
    EXPECT_EQ(calls("killall"), std::vector<std::string>{"-9 -u " + user + " WallpaperAgent"});
    const auto looks = calls("pgrep");
    ASSERT_EQ(looks.size(), 3u);
    EXPECT_EQ(looks[0], "-u " + user + " -x WallpaperAgent");
}

TEST_F(AgentRestartTest, RestartIgnoresAgentsThatWereThereBefore) {
    // 300 and 301 before; 301 survives the kill, 302 is new.
    use("ORVANE_PGREP", script("pgrep", "n=$(wc -l < \"$0.log\")\n[ \"$n\" -le 1 ] && { printf '300\\n301\\n'; exit 0; }\n"
                                        "[ \"$n\" -le 3 ] && { echo 301; exit 0; }\nprintf '301\\r\\n302\\n'\n"));
    use("ORVANE_KILLALL", script("killall", "exit 0\n"));
    auto restarted = restart();
    ASSERT_TRUE(restarted.ok()) << restarted.error().message;
    EXPECT_EQ(calls("pgrep").size(), 4u);
    EXPECT_EQ(elapsed(), 500ms);
}

TEST_F(AgentRestartTest, RestartFailsWhenTheAgentStaysDown) {
    use("ORVANE_PGREP", script("pgrep", "echo 77\n"));
    use("ORVANE_KILLALL", script("killall", "exit 0\n"));
    auto restarted = restart();
    ASSERT_FALSE(restarted.ok());
    EXPECT_EQ(restarted.error().message, "系统壁纸服务未能重新启动");
    // The look before the kill, then one per poll until the wait is over.
    EXPECT_EQ(calls("pgrep").size(), 5u);
    EXPECT_EQ(elapsed(), 1000ms);
}

TEST_F(AgentRestartTest, RestartEndsEarlyWhenListingFails) {
    use("ORVANE_PGREP", script("pgrep", "n=$(wc -l < \"$0.log\")\n[ \"$n\" -le 1 ] && exit 1\necho 'pgrep: broken'; exit 3\n"));
    use("ORVANE_KILLALL", script("killall", "exit 0\n"));
    auto restarted = restart();
    ASSERT_FALSE(restarted.ok());
    EXPECT_EQ(restarted.error().message, std::string(kComponentFailure) + "pgrep: broken\n");
    EXPECT_EQ(elapsed(), 0ms);
    EXPECT_EQ(calls("pgrep").size(), 2u);
}

TEST_F(AgentRestartTest, ReloadRefusesAKillallFailure) {
    use("ORVANE_KILLALL", script("killall", "echo 'killall: bad option'; exit 2\n"));
    auto reloaded = agent::reloadAgent(shortTiming());
    ASSERT_FALSE(reloaded.ok());
    EXPECT_EQ(reloaded.error().message, std::string(kComponentFailure) + "killall: bad option\n");
}

}  // namespace
}  // namespace orvane::testing
