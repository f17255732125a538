// The host tool as real processes beside the supervised stand-in agent: end to end as a new
// user meets it, two runs at once, a store that changes under the edit, an agent that drops
// the edit, and crash safety with the process killed after each of its writes and renames.

#include <algorithm>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "HostFixture.h"
#include "common/AtomicFile.h"
#include "common/BinaryPlist.h"
#include "host/store/WallpaperStoreJournal.h"
#include "host/store/WallpaperVideoReferences.h"

namespace orvane::testing {
namespace {

namespace transaction = host::LockScreenStoreTransaction;

const std::string kSuccess = "{\"success\":true}\n";
const std::string kActive = "{\"success\":true,\"active\":true}\n";
const std::string kInactive = "{\"success\":true,\"active\":false}\n";

class HostProcessTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        stageVideo(kSlot);
        stageVideo(kOtherSlot);
    }
    // An earlier edit of display 1 in force, made in process without restarting anything.
    void applyEarlierEdit() {
        ASSERT_TRUE(transaction::apply(kOtherSlot, {kDisplay1}, false, scriptedEnvironment()).ok());
    }
    void waitForFile(const std::filesystem::path& file) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!std::filesystem::exists(file)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << file;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The injector's settings plus its preloading. Under the address sanitizer the injector
    // comes before the sanitizer's runtime, which the runtime would otherwise refuse.
    static std::map<std::string, std::string> withInjector(std::map<std::string, std::string> settings) {
        settings.emplace("LD_PRELOAD", ORVANE_FAULT_INJECTOR);
        settings.emplace("ASAN_OPTIONS", "verify_asan_link_order=0");
        return settings;
    }
    std::map<std::string, std::string> faultAt(long n) const {
        return withInjector({{"ORVANE_FAULT_AT", std::to_string(n)},
                             {"ORVANE_FAULT_COUNT_FILE", (home() / "fault-count").string()}});
    }
    long countedCalls() const { return std::stol(*readTextFile(home() / "fault-count")); }
    // An "apply" during which the system writes `store` right after the journal is in place.
    ProcessOutcome applyWithStoreWrittenMeanwhile(const plist::Dictionary& store) const {
        const auto replacement = storeFile().parent_path() / "replacement.plist";
        EXPECT_TRUE(transaction::write(store, replacement).ok());
        return driver({"apply", applyRequest(kSlot)},
                      withInjector({{"ORVANE_FAULT_AT", "1"},
                                    {"ORVANE_FAULT_ACTION", "replace"},
                                    {"ORVANE_FAULT_RENAMES_TO", "transaction.plist"},
                                    {"ORVANE_FAULT_REPLACE_FROM", replacement.string()},
                                    {"ORVANE_FAULT_REPLACE_TO", storeFile().string()}}));
    }

    // After whatever happened before: "restore" brings the user's own configuration back,
    // "status" says false, and a new "apply" succeeds and is in force.
    void expectRecoverable() {
        EXPECT_EQ(host({"restore"}).output, kSuccess);
        EXPECT_EQ(host({"status"}).output, kInactive);
        expectUsersOwnConfiguration(readStore());
        const auto applied = driver({"apply", applyRequest(kSlot)});
        EXPECT_EQ(applied.output, kSuccess);
        EXPECT_EQ(host({"status"}).output, kActive);
    }
};

TEST_F(HostProcessTest, EndToEndAsANewUser) {
    startSupervisor();
    EXPECT_EQ(host({}).output, kInactive);
    EXPECT_EQ(host({"restore"}).output, kSuccess);
    EXPECT_FALSE(std::filesystem::exists(journalFile()));

    // The real tool checks everything, then finds no local desktop picture to preserve for
    // display 2, which inherits a shared entry without one and has none of its own.
    auto real = host({"apply", applyRequest(kSlot, "[2]")});
    EXPECT_EQ(real.status, 1);
    ASSERT_TRUE(replyError(real.output)) << real.output;
    EXPECT_EQ(replyError(real.output), "无法保留Display 2的原桌面，请先为它选择一张本地桌面图片");
    auto gone = host({"apply", applyRequest(kSlot, "[5]")});
    EXPECT_EQ(replyError(gone.output), "目标显示器已断开，请重新选择应用范围");
    EXPECT_TRUE(readStore() == userStore());

    auto applied = driver({"apply", applyRequest(kSlot, "[2]")});
    ASSERT_EQ(applied.output, kSuccess);
    EXPECT_EQ(applied.status, 0);
    EXPECT_EQ(host({"status"}).output, kActive);
    EXPECT_EQ(host::WallpaperVideoReferences::ids(readStore()), std::set<std::string>{kSlot});
    EXPECT_EQ(journalRecords().size(), 3u);

    EXPECT_EQ(host({"restore"}).output, kSuccess);
    EXPECT_EQ(host({"status"}).output, kInactive);
    expectUsersOwnConfiguration(readStore());
    EXPECT_TRUE(journalRecords().empty());
}

TEST_F(HostProcessTest, SecondRunFailsAtOnceWhileTheFirstHoldsTheLock) {
    startSupervisor();
    auto first = std::async(std::launch::async, [&] { return driver({"apply", applyRequest(kSlot)}); });
    // The journal is written under the lock, which is then held through the verification.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!std::filesystem::exists(journalFile())) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A run that waited for the lock would succeed once the first is done; it fails instead.
    auto second = host({"restore"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(replyError(second.output), "另一个壁纸操作正在进行，请稍后重试");
    EXPECT_EQ(replyError(driver({"apply", applyRequest(kOtherSlot)}).output), "另一个壁纸操作正在进行，请稍后重试");
    EXPECT_EQ(first.get().output, kSuccess);
    EXPECT_EQ(host({"status"}).output, kActive);
    EXPECT_EQ(host::WallpaperVideoReferences::ids(readStore()), std::set<std::string>{kSlot});
}

TEST_F(HostProcessTest, StoreChangedUnderTheEditPutsTheJournalBack) {
    startSupervisor();
    plist::Dictionary changed = userStore();
    changed.find("Displays")->dictionary()->find(kDisplay1)->dictionary()->set("Desktop", pictureSurface("other.jpg"));
    auto result = applyWithStoreWrittenMeanwhile(changed);
    EXPECT_EQ(replyError(result.output), "系统壁纸设置正在变化，请稍后重试");
    EXPECT_TRUE(readStore() == changed);
    EXPECT_TRUE(std::filesystem::exists(journalFile()));
    EXPECT_TRUE(journalRecords().empty());
    EXPECT_EQ(host({"status"}).output, kInactive);
}

TEST_F(HostProcessTest, StoreWrittenAgainUnchangedUnderTheEditIsNoChange) {
    startSupervisor();
    // The same store in other bytes: its keys in another order.
    plist::Dictionary reordered = readStore();
    std::reverse(reordered.entries().begin(), reordered.entries().end());
    ASSERT_NE(*plist::writeBinary(reordered), *readFile(storeFile()));
    EXPECT_EQ(applyWithStoreWrittenMeanwhile(reordered).output, kSuccess);
    EXPECT_EQ(host({"status"}).output, kActive);
}

TEST_F(HostProcessTest, AgentDroppingTheEditOnceIsOvercome) {
    startSupervisor({{"ORVANE_AGENT_DROP_EDITS", "1"}});
    waitForFile(agentState() / "KnownStore.plist");
    EXPECT_EQ(driver({"apply", applyRequest(kSlot, "[1,2]")}).output, kSuccess);
    EXPECT_EQ(*readTextFile(agentState() / "DroppedEdits"), "1");
    EXPECT_EQ(host({"status"}).output, kActive);
}

TEST_F(HostProcessTest, AgentDroppingTheEditEveryTimeLeavesTheStoreAsBefore) {
    startSupervisor({{"ORVANE_AGENT_DROP_EDITS", "always"}});
    waitForFile(agentState() / "KnownStore.plist");
    auto result = driver({"apply", applyRequest(kSlot)});
    EXPECT_EQ(result.status, 1);
    auto message = replyError(result.output);
    ASSERT_TRUE(message) << result.output;
    const std::string prefix = "系统未保留动态锁屏设置：";
    ASSERT_EQ(message->rfind(prefix, 0), 0u) << *message;
    const std::string paths = message->substr(prefix.size());
    EXPECT_EQ(std::count(paths.begin(), paths.end(), ','), 2) << paths;
    EXPECT_EQ(paths.rfind("AllSpacesAndDisplays, SystemDefault, Displays/", 0), 0u) << paths;
    EXPECT_EQ(*readTextFile(agentState() / "DroppedEdits"), "3");
    expectUsersOwnConfiguration(readStore());
    EXPECT_TRUE(journalRecords().empty());
    EXPECT_EQ(host({"status"}).output, kInactive);
}

// Kill points beyond the run's own count end the run normally; the last test checks that the
// range reaches past every write and rename of the run.
constexpr long kApplyKillPoints = 14;
constexpr long kRestoreKillPoints = 6;

class ApplyKilledTest : public HostProcessTest, public ::testing::WithParamInterface<long> {};

TEST_P(ApplyKilledTest, LeavesARecoverableState) {
    applyEarlierEdit();
    startSupervisor();
    auto killed = driver({"apply", applyRequest(kSlot)}, faultAt(GetParam()));
    if (killed.signal != SIGKILL) {
        EXPECT_EQ(killed.output, kSuccess);
        EXPECT_LT(countedCalls(), GetParam());
    }
    expectRecoverable();
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, ApplyKilledTest, ::testing::Range(1L, kApplyKillPoints + 1));

class RestoreKilledTest : public HostProcessTest, public ::testing::WithParamInterface<long> {};

TEST_P(RestoreKilledTest, LeavesARecoverableState) {
    ASSERT_TRUE(transaction::apply(kSlot, {}, true, scriptedEnvironment()).ok());
    startSupervisor();
    auto killed = host({"restore"}, faultAt(GetParam()));
    if (killed.signal != SIGKILL) {
        EXPECT_EQ(killed.output, kSuccess);
        EXPECT_LT(countedCalls(), GetParam());
    }
    expectRecoverable();
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, RestoreKilledTest, ::testing::Range(1L, kRestoreKillPoints + 1));

TEST_F(HostProcessTest, KillPointsCoverEveryWriteAndRename) {
    applyEarlierEdit();
    startSupervisor();
    ASSERT_EQ(driver({"apply", applyRequest(kSlot)}, faultAt(0)).output, kSuccess);
    const long applyCalls = countedCalls();
    RecordProperty("applyCalls", std::to_string(applyCalls));
    EXPECT_GE(applyCalls, 8);  // journal, store, store again, journal: a write and a rename each
    EXPECT_LT(applyCalls, kApplyKillPoints);
    ASSERT_EQ(host({"restore"}, faultAt(0)).output, kSuccess);
    const long restoreCalls = countedCalls();
    RecordProperty("restoreCalls", std::to_string(restoreCalls));
    EXPECT_EQ(restoreCalls, 4);  // store, journal
    EXPECT_LT(restoreCalls, kRestoreKillPoints);
}

}  // namespace
}  // namespace orvane::testing
