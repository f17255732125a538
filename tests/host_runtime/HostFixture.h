#pragma once
// A temporary home as a new user has it: a wallpaper store with two displays and two spaces,
// a displays file naming those displays, and the environment that points the host tool, the
// agent and the commands at them. Also the helpers the process tests share: running a program
// from build/stage, a supervisor with its agent, and a scripted agent for in-process tests.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/PlistValue.h"
#include "host/store/LockScreenStoreTransaction.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/system/ProcessRunner.h"
#include "tests/fixtures/ScopedEnvironment.h"
#include "tests/fixtures/SupervisedAgent.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::testing {

inline constexpr const char* kDisplay1 = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
inline constexpr const char* kDisplay2 = "9A1C44E0-5B7D-4C1E-8F00-3D2B6A7C9E11";
inline constexpr const char* kSpace1 = "5E2F1A90-0C4B-4D8E-A6F3-1B7C2D9E0F42";
inline constexpr const char* kSpace2 = "C3D4E5F6-7A8B-4C9D-8E0F-1A2B3C4D5E6F";
inline constexpr const char* kSlot = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";
inline constexpr const char* kOtherSlot = "11111111-2222-4333-8444-555555555555";

std::filesystem::path stagePath(const std::string& relative);

// A picture surface as the system writes it.
plist::Dictionary pictureSurface(const std::string& file);
// The user's own store: shared entry without a desktop, display 1 with its own entry, display 2
// only in space 1, and a space with only a default.
plist::Dictionary userStore();

struct ProcessOutcome {
    int status = -1;      // exit status, or -1 when ended by a signal
    int signal = 0;       // the signal that ended it
    std::string output;   // standard output and standard error
};

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path home() const { return home_; }
    std::filesystem::path storeFile() const;
    std::filesystem::path journalFile() const;
    std::filesystem::path lockFile() const;
    std::filesystem::path documents() const;
    std::filesystem::path agentState() const;
    // Sets an environment variable until the end of the test.
    void setEnvironment(const std::string& name, const std::string& value) { environment_->set(name, value); }

    void writeStore(const plist::Dictionary& store) const;
    plist::Dictionary readStore() const;
    plist::Array journalRecords() const;
    // Creates documents/videos/{slot}/video.mp4.
    void stageVideo(const std::string& slot) const;

    // The transaction's environment on this home with a scripted agent (below).
    host::LockScreenStoreTransaction::Environment scriptedEnvironment();

    // Runs a program to its end with the test's environment plus `extra`.
    ProcessOutcome runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                              const std::map<std::string, std::string>& extra = {}) const;
    // The staged OrvaneWallpaperHost and the driver with pre-staged videos.
    ProcessOutcome host(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra = {}) const;
    ProcessOutcome driver(const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& extra = {}) const;
    // The apply request for the slot and the displays ("null" for every display).
    static std::string applyRequest(const std::string& slot, const std::string& displayIds = "null");

    // Starts the supervisor and waits until its agent runs; the fixture stops it at the end.
    void startSupervisor(const std::map<std::string, std::string>& extra = {});
    void stopSupervisor();
    std::vector<pid_t> agentPIDs() const;

    // The scripted agent: what a restart does to the store (nothing by default), and counts.
    std::function<void()> onRestart;
    int restarts = 0;
    int reloads = 0;
    // The transaction's clock, and the time on it of every restart.
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    std::vector<platform::dispatch::Duration> restartTimes;
    // The time on the clock since the test began.
    platform::dispatch::Duration elapsed() const { return clock->now() - platform::dispatch::TimePoint{}; }

private:
    std::optional<test::TemporaryFolder> homeFolder_;
    std::filesystem::path home_;
    std::optional<test::ScopedEnvironment> environment_;
    test::SupervisedAgent supervisor_;
};

}  // namespace orvane::testing

namespace orvane::testing {

// Every entry of the user's own store is in `store` as it was, and there is no other entry
// (empty folders left behind by an undone edit do not count).
void expectUsersOwnConfiguration(const plist::Dictionary& store);
// The "error" of a one-line failure reply, or nothing when the line is not one.
std::optional<std::string> replyError(const std::string& output);

}  // namespace orvane::testing
