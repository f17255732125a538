// The stand-in agent: what dropping an edit does to the store, the drop setting, and the
// supervisor keeping one agent running.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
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

namespace orvane::testing {
namespace {

using agent::AgentStore;
using agent::AgentSettings;
using agent::WallpaperAgent;

constexpr const char* kProvider = "com.quorlane.orvane.wallpaperhost.extension";

// Applies an edit to a store held in memory, for slot kSlot. If the apply fails, the test is
// marked as failed and the unchanged input comes back, so the caller still has a dictionary to go
// on with.
plist::Dictionary edited(const plist::Dictionary& store, const std::vector<std::string>& displays, bool all) {
    auto applied = host::WallpaperStoreJournal::apply(store, kSlot, "file:///v.mp4", displays, all);
    EXPECT_TRUE(applied.ok());
    return applied ? applied->store : store;
}

TEST(AgentStoreDrop, FallsBackToTheKnownStore) {
    const plist::Dictionary user = userStore();
    const plist::Dictionary edit = edited(user, {}, true);
    // Without this check the test would also pass if the edit had never put the provider into the
    // store.
    ASSERT_TRUE(AgentStore::holdsChoicesOf(edit, kProvider));
    auto dropped = AgentStore::droppingChoices(edit, &user, kProvider);
    EXPECT_FALSE(AgentStore::holdsChoicesOf(dropped.store, kProvider));
    // Entries the edit created are removed; every other entry is the user's own again.
    for (const auto& path : AgentStore::entryPaths(user)) {
        EXPECT_TRUE(*AgentStore::entry(dropped.store, path) == *AgentStore::entry(user, path));
    }
    // The loop proves only that the user's entries are back; the equal count rules out leftovers
    // of the edit.
    EXPECT_EQ(AgentStore::entryPaths(dropped.store).size(), AgentStore::entryPaths(user).size());
    // Counted against the edit and not the user's store, because entries that only the edit has
    // are dropped as well.
    EXPECT_EQ(dropped.paths.size(), AgentStore::entryPaths(edit).size());
}

TEST(AgentStoreDrop, WithoutAKnownStoreRemovesOnlyTheChosenSurfaces) {
    const plist::Dictionary edit = edited(userStore(), {kDisplay1}, false);
    // With no known store there is nothing to put back, so the chosen surface is removed and
    // beach.jpg does not return to display 1. The entry itself stays, with its Type.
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
    auto& choices = *surface.find("Content")->dictionary()->find("Choices")->array();
    // Choices now holds the image provider first and kProvider second. The reference points into
    // the local surface, so the choice has to be added before surface is set in the store.
    choices.push_back(plist::Dictionary{{"Provider", kProvider}});
    store.find("Displays")->dictionary()->find(kDisplay1)->dictionary()->set("Desktop", surface);
    EXPECT_FALSE(AgentStore::holdsChoicesOf(store, kProvider));
}

TEST(AgentSettingsDrop, ParsesCountsAndAlways) {
    // The outer star opens the parse result, and the optional inside tells an unset setting from a
    // count. Unset is therefore valid and differs from "0", while an empty text is an error.
    EXPECT_EQ(*AgentSettings::parseDropEdits(std::nullopt), std::nullopt);
    EXPECT_EQ(*AgentSettings::parseDropEdits("2"), std::optional<unsigned long>(2));
    EXPECT_EQ(*AgentSettings::parseDropEdits("0"), std::optional<unsigned long>(0));
    EXPECT_EQ(*AgentSettings::parseDropEdits("always"), std::optional<unsigned long>(~0UL));
    for (const char* bad : {"-1", "two", "3x", ""}) EXPECT_FALSE(AgentSettings::parseDropEdits(std::string(bad)).ok()) << bad;
}

class AgentStartTest : public HostFixture {
protected:
    // The values are given by position, so they must follow the order of the members of
    // AgentSettings. Every call names the same store and state folder, which lets a later agent in
    // a test find what an earlier one left on disk.
    AgentSettings settings(std::optional<unsigned long> drop) {
        return AgentSettings{storeFile(), agentState(), kProvider, drop};
    }
};

TEST_F(AgentStartTest, DropsOnlyOnItsFirstStartsThatMeetAnEdit) {
    EXPECT_EQ(*WallpaperAgent(settings(1)).start(), WallpaperAgent::StartOutcome::Kept);  // learns the user's store
    const plist::Dictionary edit = edited(userStore(), {kDisplay2}, false);
    writeStore(edit);
    // The one allowed drop is used here: the user's store comes back and the count on disk becomes
    // 1.
    EXPECT_EQ(*WallpaperAgent(settings(1)).start(), WallpaperAgent::StartOutcome::Dropped);
    expectUsersOwnConfiguration(readStore());
    EXPECT_EQ(*readTextFile(agentState() / "DroppedEdits"), "1");
    writeStore(edit);
    // The same edit again, but with one drop allowed and one recorded it is kept, and the store
    // stays exactly as written.
    EXPECT_EQ(*WallpaperAgent(settings(1)).start(), WallpaperAgent::StartOutcome::Kept);
    EXPECT_TRUE(readStore() == edit);
    EXPECT_EQ(*WallpaperAgent(settings(std::nullopt)).start(), WallpaperAgent::StartOutcome::Kept);
    // Comes last because the starts above need a store to read.
    std::filesystem::remove(storeFile());
    EXPECT_EQ(*WallpaperAgent(settings(1)).start(), WallpaperAgent::StartOutcome::NoStore);
}

TEST_F(AgentStartTest, SupervisorRelaunchesTheAgentAndStopsWithIt) {
    startSupervisor();
    for (int round = 0; round < 3; ++round) {
        const auto before = agentPIDs();
        ASSERT_EQ(before.size(), 1u);
        // Round 0 uses SIGKILL, which a process cannot handle; rounds 1 and 2 use SIGTERM. The
        // relaunch must follow both kinds of ending.
        ASSERT_EQ(::kill(before.front(), round == 0 ? SIGKILL : SIGTERM), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            const auto now = agentPIDs();
            // An empty list, the old process ID or two agents at once all mean looking again; only
            // a single agent with a different ID ends the round.
            if (now.size() == 1 && now.front() != before.front()) break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no new agent";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Stopped here and not left to TearDown, so that the next line can check that the agent went
    // with its supervisor.
    stopSupervisor();
    EXPECT_TRUE(agentPIDs().empty());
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
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    // The supervisor and the test share the clock, so the test can read how much virtual time the
    // hold-offs took.
    agent::AgentSupervisor supervisor({.agent = quickAgent, .minimumLifetime = 20s, .clock = clock});

    // Written by the supervising thread and read only after the join, so it needs no lock.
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
    // A limit in real time, since the virtual clock says nothing about how long the scripts take
    // to run.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lines() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(::pthread_kill(supervising.native_handle(), SIGTERM), 0);
    supervising.join();
    EXPECT_EQ(status, 0);

    const std::size_t logged = lines();
    // Checked after the join, so that a run with too few launches still ends its supervising
    // thread before the test fails.
    ASSERT_GE(logged, 3u);
    // Every relaunch came one minimum lifetime after the launch before it; the last launch may
    // have been stopped before its agent wrote its line.
    const auto elapsed = clock->now() - platform::dispatch::TimePoint{};
    EXPECT_EQ(elapsed % 20s, 0s);
    // The first launch is at time zero, hence the one added: 40s on the clock means launches at
    // 0s, 20s and 40s, and 40 / 20 + 1 = 3.
    const auto launched = static_cast<std::size_t>(elapsed / 20s) + 1;
    EXPECT_TRUE(launched == logged || launched == logged + 1) << launched << " launches, " << logged << " logged";
}

}  // namespace
}  // namespace orvane::testing
