// The stand-in agent: what dropping an edit does to the store, the drop setting, and the
// supervisor keeping one agent running.

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "HostFixture.h"
#include "agent/AgentStore.h"
#include "agent/AgentSupervisor.h"
#include "agent/EndingSignals.h"
#include "agent/WallpaperAgent.h"
#include "common/AtomicFile.h"
#include "host/store/WallpaperStoreJournal.h"
#include "platform/dispatch/ManualClock.h"
#include "tests/fixtures/TemporaryFolder.h"

// POSIX leaves this declaration to the program. It stands outside the namespaces so that it names
// the C library's variable, which hands the test's environment to the spawned supervisor.
extern char** environ;

namespace orvane::testing {
namespace {

using agent::AgentStore;
using agent::AgentSettings;
using agent::WallpaperAgent;

// A surface counts as edited when its first choice names this provider.
constexpr const char* kProvider = "com.quorlane.orvane.wallpaperhost.extension";

// Makes an edit with the host's own journal code, so the agent is tested on what the host really
// writes. If that fails, the test is marked failed and goes on with the unedited store, since a
// function that returns a value cannot use the fatal assertions.
plist::Dictionary edited(const plist::Dictionary& store, const std::vector<std::string>& displays, bool all) {
    auto applied = host::WallpaperStoreJournal::apply(store, kSlot, "file:///v.mp4", displays, all);
    EXPECT_TRUE(applied.ok());
    return applied ? applied->store : store;
}

TEST(AgentStoreDrop, FallsBackToTheKnownStore) {
    const plist::Dictionary user = userStore();
    const plist::Dictionary edit = edited(user, {}, true);
    ASSERT_TRUE(AgentStore::holdsChoicesOf(edit, kProvider));
    auto dropped = AgentStore::droppingChoices(edit, &user, kProvider);
    EXPECT_FALSE(AgentStore::holdsChoicesOf(dropped.store, kProvider));
    // Entries the edit created are removed; every other entry is the user's own again.
    for (const auto& path : AgentStore::entryPaths(user)) {
        // Compares the entries themselves and not the pointers, which belong to two different
        // stores.
        EXPECT_TRUE(*AgentStore::entry(dropped.store, path) == *AgentStore::entry(user, path));
    }
    // Together with the loop above, equal counts mean that no entry created by the edit is left
    // over.
    EXPECT_EQ(AgentStore::entryPaths(dropped.store).size(), AgentStore::entryPaths(user).size());
    // The edit covered everything, so as many paths are reported as the edited store has entries,
    // including those that were removed.
    EXPECT_EQ(dropped.paths.size(), AgentStore::entryPaths(edit).size());
}

TEST(AgentStoreDrop, WithoutAKnownStoreRemovesOnlyTheChosenSurfaces) {
    const plist::Dictionary edit = edited(userStore(), {kDisplay1}, false);
    // With no earlier store to copy from, the user's picture cannot be brought back. Only the
    // edited surface goes, and the entry stays with its type.
    auto dropped = AgentStore::droppingChoices(edit, nullptr, kProvider);
    const plist::Dictionary* entry = AgentStore::entry(dropped.store, {"Displays", kDisplay1});
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->contains("Desktop"));
    EXPECT_EQ(*entry->find("Type")->string(), "individual");
    EXPECT_FALSE(AgentStore::holdsChoicesOf(dropped.store, kProvider));
}

TEST(AgentStoreDrop, OnlyTheFirstChoiceCounts) {
    plist::Dictionary store = userStore();
    plist::Dictionary surface = pictureSurface("x.jpg");
    // A reference into `surface`, so the choice added next lands behind the picture choice already
    // there.
    auto& choices = *surface.find("Content")->dictionary()->find("Choices")->array();
    choices.push_back(plist::Dictionary{{"Provider", kProvider}});
    store.find("Displays")->dictionary()->find(kDisplay1)->dictionary()->set("Desktop", surface);
    EXPECT_FALSE(AgentStore::holdsChoicesOf(store, kProvider));
}

TEST(AgentSettingsDrop, ParsesCountsAndAlways) {
    // The outer dereference opens the result, the inner optional tells whether a limit was set.
    // Unset therefore differs from "0", which is a limit of zero, and "always" is the largest
    // count the type can hold.
    EXPECT_EQ(*AgentSettings::parseDropEdits(std::nullopt), std::nullopt);
    EXPECT_EQ(*AgentSettings::parseDropEdits("2"), std::optional<unsigned long>(2));
    EXPECT_EQ(*AgentSettings::parseDropEdits("0"), std::optional<unsigned long>(0));
    EXPECT_EQ(*AgentSettings::parseDropEdits("always"), std::optional<unsigned long>(~0UL));
    // An empty text is an error and not the same as an unset one.
    for (const char* bad : {"-1", "two", "3x", ""}) EXPECT_FALSE(AgentSettings::parseDropEdits(std::string(bad)).ok()) << bad;
}

class AgentStartTest : public HostFixture {
protected:
    // Agents built from this share the store file and the state folder, so what one start learns
    // or counts is there for the next, even though each start uses a new object.
    AgentSettings settings(std::optional<unsigned long> drop) {
        return AgentSettings{storeFile(), agentState(), kProvider, drop, {}};
    }
};

// With a limit of 1, the first start meets no edit and uses nothing up, the second drops the edit
// and writes the count "1", and the third has reached the limit and keeps the same edit.
TEST_F(AgentStartTest, DropsOnlyOnItsFirstStartsThatMeetAnEdit) {
    EXPECT_EQ(*WallpaperAgent(settings(1)).start(), WallpaperAgent::StartOutcome::Kept);  // learns the user's store
    const plist::Dictionary edit = edited(userStore(), {kDisplay2}, false);
    writeStore(edit);
    EXPECT_EQ(*WallpaperAgent(settings(1)).start(), WallpaperAgent::StartOutcome::Dropped);
    expectUsersOwnConfiguration(readStore());
    EXPECT_EQ(*readTextFile(agentState() / "DroppedEdits"), "1");
    writeStore(edit);
    EXPECT_EQ(*WallpaperAgent(settings(1)).start(), WallpaperAgent::StartOutcome::Kept);
    EXPECT_TRUE(readStore() == edit);
    EXPECT_EQ(*WallpaperAgent(settings(std::nullopt)).start(), WallpaperAgent::StartOutcome::Kept);
    // A missing store is an outcome of its own, not an error.
    std::filesystem::remove(storeFile());
    EXPECT_EQ(*WallpaperAgent(settings(1)).start(), WallpaperAgent::StartOutcome::NoStore);
}

TEST_F(AgentStartTest, SupervisorRelaunchesTheAgentAndStopsWithIt) {
    startSupervisor();
    for (int round = 0; round < 3; ++round) {
        const auto before = agentPIDs();
        ASSERT_EQ(before.size(), 1u);
        // The first round ends the agent by a signal it cannot handle, the later ones by one it
        // can; a relaunch must follow either way.
        ASSERT_EQ(::kill(before.front(), round == 0 ? SIGKILL : SIGTERM), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            const auto now = agentPIDs();
            // Just after the signal the old agent may still be listed, or none at all, so only a
            // single, different process ends the wait.
            if (now.size() == 1 && now.front() != before.front()) break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no new agent";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    stopSupervisor();
    EXPECT_TRUE(agentPIDs().empty());
}

// What an agent leaves running when it ends (the extension it launched, in a session of its
// own) is adopted by the supervisor, and ended with it: nothing is left to the init process.
TEST_F(AgentStartTest, SupervisorEndsWhatItsAgentsLeftRunning) {
    const auto launched = home() / "launched.log";
    const auto fakeAgent = home() / "agent-launching-one";
    // The script notes the id of the process it put in a new session, then replaces itself with
    // sleep. The agent thus keeps its process id and stays alive until it is signalled.
    std::ofstream(fakeAgent) << "#!/bin/sh\nsetsid sleep 300 &\necho $! >> '" << launched.string()
                             << "'\nexec sleep 300\n";
    std::filesystem::permissions(fakeAgent, std::filesystem::perms::owner_all);
    // Reads the log afresh on each call; before the first launch there is no file and the list is
    // empty.
    auto launchedPIDs = [&] {
        std::vector<pid_t> pids;
        std::ifstream in(launched);
        for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
        return pids;
    };
    auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Asks once more after the loop, so a condition met right at the deadline still counts.
        return done();
    };
    // The name in parentheses may itself contain spaces or parentheses, so reading starts after
    // the last closing one. From "812 (sleep) S 790 ..." it takes the state S and the parent 790.
    // A process that is gone gives -1.
    auto parentOf = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto end = text.rfind(')');
        if (end == std::string::npos) return pid_t{-1};
        std::istringstream rest(text.substr(end + 2));
        char state = 0;
        pid_t parent = -1;
        rest >> state >> parent;
        return parent;
    };

    std::string program = stagePath("platform/bin/wallpaper-agent-supervisor").string();
    std::string option = "--agent";
    std::string agentPath = fakeAgent.string();
    // The array must end with a null pointer, and the strings are named variables so that their
    // text outlives the spawn call.
    char* argv[] = {program.data(), option.data(), agentPath.data(), nullptr};
    pid_t supervisor = -1;
    ASSERT_EQ(::posix_spawn(&supervisor, program.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(waitFor([&] { return launchedPIDs().size() == 1; }));
    const pid_t first = launchedPIDs().front();

    // The agent that launched it is killed outright; its child is the supervisor's now, and the
    // next agent launches another.
    std::ifstream children("/proc/" + std::to_string(supervisor) + "/task/" + std::to_string(supervisor) + "/children");
    pid_t agentPID = -1;
    children >> agentPID;
    // Must hold before the kill below: 0 would signal the test's own process group and -1 every
    // process it may signal.
    ASSERT_GT(agentPID, 0);
    ASSERT_EQ(::kill(agentPID, SIGKILL), 0);
    // Linux hands an orphan to the nearest ancestor that has declared itself a reaper, and
    // otherwise to init, so the new parent shows that the supervisor took this role.
    EXPECT_TRUE(waitFor([&] { return parentOf(first) == supervisor; }));
    ASSERT_TRUE(waitFor([&] { return launchedPIDs().size() == 2; }));

    ASSERT_EQ(::kill(supervisor, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(supervisor, &status, 0), supervisor);
    // It must exit by itself with 0; a death by the signal would leave WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Both are gone by the time the supervisor has ended.
    for (pid_t pid : launchedPIDs()) {
        // Signal 0 only asks whether the process exists. An ended process that nobody has waited
        // for still exists in this sense, so the supervisor must have collected it too.
        EXPECT_NE(::kill(pid, 0), 0) << pid;
        // Tells a missing process from one that merely may not be signalled.
        EXPECT_EQ(errno, ESRCH) << pid;
    }
}

// An agent that ends at once is relaunched only once its minimum lifetime has passed on the
// supervisor's clock: in virtual time here, so the hold-offs cost nothing.
TEST(AgentSupervisorHoldOff, RelaunchesAnAgentThatEndsAtOnceOnlyAfterItsMinimumLifetime) {
    using namespace std::chrono_literals;
    const test::TemporaryFolder folder;
    const auto launches = folder / "launches.log";
    const auto quickAgent = folder / "quick-agent";
    std::ofstream(quickAgent) << "#!/bin/sh\necho launched >> '" << launches.string() << "'\n";
    std::filesystem::permissions(quickAgent, std::filesystem::perms::owner_all);
    // Shared with the supervisor, so that the virtual time it waited through can be read once it
    // has ended.
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    agent::AgentSupervisor supervisor({.agent = quickAgent, .minimumLifetime = 20s, .clock = clock});

    // Written by the supervising thread and read only after the join.
    int status = -1;
    // The ending signals are blocked in the supervising thread alone and sent to it alone.
    std::thread supervising([&] {
        agent::EndingSignals::block();
        status = supervisor.run();
    });
    auto lines = [&] {
        std::ifstream in(launches);
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    };
    // This limit runs in real time, because the launches themselves are real processes even though
    // the hold-offs are virtual.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lines() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    // A logged launch shows that the thread is past its call to block(), so the signal stays
    // pending for the supervisor instead of ending the test process.
    ASSERT_EQ(::pthread_kill(supervising.native_handle(), SIGTERM), 0);
    supervising.join();
    EXPECT_EQ(status, 0);

    const std::size_t logged = lines();
    ASSERT_GE(logged, 3u);
    // Every relaunch came one minimum lifetime after the launch before it; the last launch may
    // have been stopped before its agent wrote its line.
    const auto elapsed = clock->now() - platform::dispatch::TimePoint{};
    EXPECT_EQ(elapsed % 20s, 0s);
    // The first launch is at time zero, so 40 s of virtual time means 40 / 20 + 1 = 3 launches.
    // With 3 lines logged, 60 s and 4 launches also pass.
    const auto launched = static_cast<std::size_t>(elapsed / 20s) + 1;
    EXPECT_TRUE(launched == logged || launched == logged + 1) << launched << " launches, " << logged << " logged";
}

}  // namespace
}  // namespace orvane::testing
