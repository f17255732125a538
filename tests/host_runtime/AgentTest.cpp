// The stand-in agent: what dropping an edit does to the store, the drop setting, and the
// supervisor keeping one agent running.

#include <signal.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "HostFixture.h"
#include "agent/AgentStore.h"
#include "agent/WallpaperAgent.h"
#include "common/AtomicFile.h"
#include "host/store/WallpaperStoreJournal.h"

namespace orvane::testing {
namespace {

using agent::AgentStore;
using agent::AgentSettings;
using agent::WallpaperAgent;

constexpr const char* kProvider = "com.quorlane.orvane.wallpaperhost.extension";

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
        EXPECT_TRUE(*AgentStore::entry(dropped.store, path) == *AgentStore::entry(user, path));
    }
    EXPECT_EQ(AgentStore::entryPaths(dropped.store).size(), AgentStore::entryPaths(user).size());
    EXPECT_EQ(dropped.paths.size(), AgentStore::entryPaths(edit).size());
}

TEST(AgentStoreDrop, WithoutAKnownStoreRemovesOnlyTheChosenSurfaces) {
    const plist::Dictionary edit = edited(userStore(), {kDisplay1}, false);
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
    choices.push_back(plist::Dictionary{{"Provider", kProvider}});
    store.find("Displays")->dictionary()->find(kDisplay1)->dictionary()->set("Desktop", surface);
    EXPECT_FALSE(AgentStore::holdsChoicesOf(store, kProvider));
}

TEST(AgentSettingsDrop, ParsesCountsAndAlways) {
    EXPECT_EQ(*AgentSettings::parseDropEdits(std::nullopt), std::nullopt);
    EXPECT_EQ(*AgentSettings::parseDropEdits("2"), std::optional<unsigned long>(2));
    EXPECT_EQ(*AgentSettings::parseDropEdits("0"), std::optional<unsigned long>(0));
    EXPECT_EQ(*AgentSettings::parseDropEdits("always"), std::optional<unsigned long>(~0UL));
    for (const char* bad : {"-1", "two", "3x", ""}) EXPECT_FALSE(AgentSettings::parseDropEdits(std::string(bad)).ok()) << bad;
}

class AgentStartTest : public HostFixture {
protected:
    AgentSettings settings(std::optional<unsigned long> drop) {
        return AgentSettings{storeFile(), agentState(), kProvider, drop, {}};
    }
};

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
    std::filesystem::remove(storeFile());
    EXPECT_EQ(*WallpaperAgent(settings(1)).start(), WallpaperAgent::StartOutcome::NoStore);
}

TEST_F(AgentStartTest, SupervisorRelaunchesTheAgentAndStopsWithIt) {
    startSupervisor();
    for (int round = 0; round < 3; ++round) {
        const auto before = agentPIDs();
        ASSERT_EQ(before.size(), 1u);
        ASSERT_EQ(::kill(before.front(), round == 0 ? SIGKILL : SIGTERM), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            const auto now = agentPIDs();
            if (now.size() == 1 && now.front() != before.front()) break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no new agent";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    stopSupervisor();
    EXPECT_TRUE(agentPIDs().empty());
}

}  // namespace
}  // namespace orvane::testing
