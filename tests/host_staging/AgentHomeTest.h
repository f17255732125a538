/*
 * Runs the staged programs against a temporary home folder with an agent under supervision. Set-up
 * prepares the home, puts the paths into environment variables and starts the supervisor with
 * them; tests then run programs and poll the agent's status until it shows what they expect. The
 * home must outlive the supervisor, which tear-down stops.
 */
#pragma once
// A new user's home (DemoHome) with the staged supervisor keeping its wallpaper agent running,
// for tests that drive the real host tool, agent and extension as a user does and read them
// back through the agent's control channel.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/system/ProcessRunner.h"
#include "tests/fixtures/AgentCommands.h"
#include "tests/fixtures/ScopedEnvironment.h"
#include "tests/fixtures/SupervisedAgent.h"
#include "tests/fixtures/TemporaryFolder.h"
#include "tests/host_staging/DemoHome.h"

namespace orvane::test {

class AgentHomeTest : public ::testing::Test {
protected:
    // The stage folder is fixed when the tests are built.
    static std::filesystem::path stagePath(const std::string& relative) {
        return std::filesystem::path(ORVANE_STAGE_DIR) / relative;
    }

    void SetUp() override {
        auto layout = DemoHome::prepare(home_.path());
        ASSERT_TRUE(layout.ok()) << layout.error().message;
        layout_ = *layout;
        std::filesystem::create_directories(home_ / "run");
        // The folder for the extension's socket is open to its owner alone.
        std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
        environment_ = {{"HOME", home_.path().string()},
                        {"ORVANE_DISPLAYS", layout_.displaysFile.string()},
                        {"ORVANE_PLUGINKIT", stagePath("platform/bin/pluginkit").string()},
                        {"ORVANE_EXTENSION_SOCKET", (home_ / "run" / "extension.sock").string()}};
        // The same variables are set for the test process, not just for the supervisor, and stay
        // in the fixture until it is destroyed.
        settings_.emplace(environment_);
        auto started = supervisor_.start(stagePath("platform/bin/wallpaper-agent-supervisor"), environment_);
        ASSERT_TRUE(started.ok()) << started.error().message;
    }

    void TearDown() override { supervisor_.stop(); }

    std::filesystem::path documents() const {
        return home_ / "Library/Containers/com.quorlane.orvane.wallpaperhost.extension/Data/Documents";
    }

    platform::system::ProcessResult run(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments) const {
        platform::system::ProcessOptions options;
        // A program that hangs fails the test instead of blocking the run.
        options.watchdog = std::chrono::seconds(40);
        auto finished = platform::system::ProcessRunner::run(program, arguments, options);
        EXPECT_TRUE(finished.ok());
        // If the run itself failed, the expectation has already recorded it and the caller gets an
        // empty result, so the test continues.
        return finished ? *finished : platform::system::ProcessResult{};
    }

    // The staged control tool with these words.
    platform::system::ProcessResult runControl(const std::vector<std::string>& words) const {
        return run(stagePath("platform/bin/wallpaper-agent-control"), words);
    }

    std::vector<std::string> control(const std::vector<std::string>& words) const { return AgentCommands::control(words); }
    std::vector<nlohmann::json> status() const { return AgentCommands::status(); }

    // Every display shows a surface of the extension that the agent has pulled frames of.
    bool everyDisplayShowsASurface() const {
        const auto lines = status();
        // A count that differs from the displays means the agent is not ready, so an empty status
        // does not pass as success.
        if (lines.size() != layout_.displays.size()) return false;
        for (const auto& line : lines) {
            if (line["contextId"].is_null() || line["framesPulled"] == 0) return false;
        }
        return true;
    }

    static bool eventually(const std::function<bool()>& done) { return AgentCommands::eventually(done); }

    // Members are destroyed in reverse order, so the folder, declared first, goes last.
    TemporaryFolder home_;
    DemoHome::Layout layout_;
    std::map<std::string, std::string> environment_;
    std::optional<ScopedEnvironment> settings_;
    SupervisedAgent supervisor_;
};

}  // namespace orvane::test
