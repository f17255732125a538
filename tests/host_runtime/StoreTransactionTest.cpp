// The store transaction in process, against a scripted agent: the order of writes, the
// verification attempts, the rollback and the undo.

#include <gtest/gtest.h>

#include "HostFixture.h"
#include "agent/AgentStore.h"
#include "common/AtomicFile.h"
#include "common/BinaryPlist.h"
#include "common/FileUrl.h"
#include "host/runtime/HostError.h"
#include "host/store/WallpaperStoreEntry.h"
#include "host/store/WallpaperStoreJournal.h"
#include "host/store/WallpaperStoreScopes.h"
#include "host/store/WallpaperVideoReferences.h"
#include "tests/fixtures/TextFiles.h"

namespace orvane::testing {
namespace {

namespace transaction = host::LockScreenStoreTransaction;
using namespace std::chrono_literals;

constexpr const char* kProvider = "com.quorlane.orvane.wallpaperhost.extension";

// Gives each test two staged videos and a scripted environment it may alter. A test steers the
// agent through onRestart, or by replacing restartAgentAndWait or reloadAgent in the environment,
// and then judges the outcome by the store, the journal and the restart and reload counters.
class StoreTransactionTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // Both slots are staged because apply refuses a slot whose video is absent. The second
        // slot serves as the earlier edit that a later one replaces.
        stageVideo(kSlot);
        stageVideo(kOtherSlot);
        environment = scriptedEnvironment();
    }
    Result<void> apply(const std::string& slot, const std::vector<std::string>& displays, bool all) {
        // The environment is passed as it stands at the call, so a member replaced by a test takes
        // effect from the next apply. The tests pass an empty display list together with all set
        // to true.
        return transaction::apply(slot, displays, all, environment);
    }
    // The agent drops the extension's choices on its next `times` restarts, falling back to the
    // user's own configuration as the stand-in agent does.
    void dropOnRestart(int times) {
        // The counter already includes the restart in progress when this runs. With times at 1,
        // the first restart sees 1 and drops the choices, while the second sees 2 and leaves the
        // store as written.
        onRestart = [this, times] {
            if (restarts > times) return;
            const plist::Dictionary known = userStore();
            writeStore(agent::AgentStore::droppingChoices(readStore(), &known, kProvider).store);
        };
    }
    // An entry that is missing and an entry that shows something else both give false, so a
    // negative check does not tell the two apart.
    static bool carriesChoice(const plist::Dictionary& store, const host::WallpaperStoreScopes::Path& path) {
        const plist::Dictionary* entry = host::WallpaperStoreScopes::value(store, path);
        return entry && host::WallpaperStoreEntry::ownedSurfaceName(*entry).has_value();
    }

    transaction::Environment environment;
};

// The plain successful case: one write, one restart, one read back. The journal left behind must
// match the store on disk, because a later restore works from those records.
TEST_F(StoreTransactionTest, AppliesVerifiesAndKeepsOnlyTheNewRecords) {
    ASSERT_TRUE(apply(kSlot, {kDisplay2}, false).ok());
    EXPECT_EQ(restarts, 1);
    // The restart after the pause before the write; the read back after the pause after it.
    EXPECT_EQ(restartTimes, (std::vector<platform::dispatch::Duration>{250ms}));
    // The restart came at 250 ms and the read back 500 ms later, which makes 750 ms on the
    // scripted clock.
    EXPECT_EQ(elapsed(), 750ms);
    const auto store = readStore();
    // Display 2 at the display scope and in both spaces.
    for (const host::WallpaperStoreScopes::Path& path : std::vector<host::WallpaperStoreScopes::Path>{
             {"Displays", kDisplay2}, {"Spaces", kSpace1, "Displays", kDisplay2}, {"Spaces", kSpace2, "Displays", kDisplay2}}) {
        EXPECT_TRUE(carriesChoice(store, path));
    }
    EXPECT_FALSE(carriesChoice(store, {"Displays", kDisplay1}));
    const auto records = journalRecords();
    // One record per changed entry: display 2 at the display scope, in space 1 and in space 2.
    EXPECT_EQ(records.size(), 3u);
    EXPECT_TRUE(host::WallpaperStoreJournal::isApplied(store, records));
    EXPECT_EQ(host::WallpaperVideoReferences::ids(store), std::set<std::string>{kSlot});
    // The choice names the staged file by URL.
    const auto* entry = host::WallpaperStoreScopes::value(store, {"Displays", kDisplay2});
    // The choice sits at Desktop, Content, Choices, first element; its file URL is one level
    // further down, at Files, first element, relative.
    const auto& choice = *entry->find("Desktop")->dictionary()->find("Content")->dictionary()->find("Choices")->array()->front().dictionary();
    EXPECT_EQ(*choice.find("Files")->array()->front().dictionary()->find("relative")->string(),
              fileURLString(transaction::stagedVideo(documents(), kSlot)));
}

// The input has the two keys whose absence makes a store incompatible, SystemDefault and Spaces,
// but no entry for display 2. The edit therefore has to create that entry while it carries the
// other entries through the change of format.
TEST_F(StoreTransactionTest, AStoreInXmlKeepsItsDatesWhenWrittenBackBinary) {
    // Dates of entries the edit does not touch, from the distant past to the distant future.
    test::writeText(storeFile(), R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>SystemDefault</key>
	<dict>
		<key>Type</key><string>individual</string>
		<key>LastSet</key><date>0000-12-30T00:00:00Z</date>
		<key>LastUse</key><date>4001-01-01T00:00:00Z</date>
	</dict>
	<key>Displays</key>
	<dict>
		<key>37D8832A-2D66-02CA-B9F7-8F30A301B230</key>
		<dict><key>LastSet</key><date>1800-06-01T12:00:00Z</date></dict>
	</dict>
	<key>Spaces</key>
	<dict/>
</dict>
</plist>
)");
    ASSERT_TRUE(apply(kSlot, {kDisplay2}, false).ok());
    const auto store = readStore();
    // A missing entry, a missing key or a value that is not a date gives 0.0. None of the expected
    // values is zero, so a lost date fails the comparison instead of passing unnoticed.
    auto date = [&](const host::WallpaperStoreScopes::Path& path, const char* key) {
        const plist::Dictionary* entry = host::WallpaperStoreScopes::value(store, path);
        const plist::Value* value = entry ? entry->find(key) : nullptr;
        return value && value->date() ? value->date()->secondsSinceReferenceDate : 0.0;
    };
    // Seconds count from 2001-01-01 UTC. Year 1 began 730485 days before that and this date lies
    // two days earlier still: 730487 days of 86400 seconds make 63114076800, negative because it
    // is in the past.
    EXPECT_EQ(date({"SystemDefault"}, "LastSet"), -63114076800.0);
    EXPECT_EQ(date({"SystemDefault"}, "LastUse"), 63113904000.0);
    // The distance is 73262.5 days, the half day coming from the noon time, so this also shows
    // that the time of day survives.
    EXPECT_EQ(date({"Displays", kDisplay1}, "LastSet"), -6329880000.0);
    EXPECT_TRUE(carriesChoice(store, {"Displays", kDisplay2}));
}

TEST_F(StoreTransactionTest, MissingStagedVideoFailsBeforeAnythingIsReadOrWritten) {
    // With the store gone too, an apply that read the store first would have no store to work on.
    // Getting the message about the video shows that the staged file is checked before that.
    std::filesystem::remove(storeFile());
    auto result = apply("22222222-3333-4444-8555-666666666666", {kDisplay1}, false);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "动态锁屏视频副本不存在，请重新应用");
    EXPECT_FALSE(std::filesystem::exists(journalFile()));
    EXPECT_FALSE(std::filesystem::exists(storeFile()));
}

// Each round starts from a fresh user store, so exactly one required key is missing at a time.
TEST_F(StoreTransactionTest, IncompatibleStoreIsLeftAlone) {
    for (const char* missing : {"Spaces", "SystemDefault"}) {
        SCOPED_TRACE(missing);
        plist::Dictionary store = userStore();
        store.erase(missing);
        writeStore(store);
        // The modification time is compared rather than the content, because writing the same
        // content back would also count as touching the store.
        const auto before = std::filesystem::last_write_time(storeFile());
        auto result = apply(kSlot, {kDisplay1}, false);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "当前 macOS 壁纸配置不兼容，未做修改");
        EXPECT_EQ(std::filesystem::last_write_time(storeFile()), before);
        EXPECT_FALSE(std::filesystem::exists(journalFile()));
    }
}

// The second edit must record what the user had, not what the first edit put there. Otherwise a
// later restore would bring the first edit back instead of the user's own pictures.
TEST_F(StoreTransactionTest, ApplyOverAnEarlierEditRecordsTheStoreWithoutIt) {
    ASSERT_TRUE(apply(kOtherSlot, {}, true).ok());
    const auto first = journalRecords();
    std::size_t journalDuringRestart = 0;
    // The journal holds both edits' records just for the time of the verification, so its size has
    // to be taken from inside the restart.
    onRestart = [&] { journalDuringRestart = journalRecords().size(); };
    ASSERT_TRUE(apply(kSlot, {kDisplay1}, false).ok());
    // While the second edit was verified the journal held both edits' records.
    EXPECT_EQ(journalDuringRestart, first.size() + 3);
    const auto records = journalRecords();
    ASSERT_EQ(records.size(), 3u);
    const auto user = userStore();
    for (const auto& element : records) {
        const auto& record = *element.dictionary();
        host::WallpaperStoreScopes::Path path;
        for (const auto& key : *record.find("path")->array()) path.push_back(*key.string());
        const plist::Dictionary* own = host::WallpaperStoreScopes::value(user, path);
        const plist::Value* before = record.find("before");
        // A record has no "before" exactly where the user had no entry; that absence is how the
        // journal tells a created entry from a changed one.
        ASSERT_EQ(own != nullptr, before != nullptr);
        if (own) {
            EXPECT_TRUE(*before->dictionary() == *own);
        }
    }
    // The first edit covered everything and the second just display 1, so the first must also have
    // been taken out of the places the second does not touch.
    EXPECT_EQ(host::WallpaperVideoReferences::ids(readStore()), std::set<std::string>{kSlot});
}

// The names in the folders of the store and the journal, hidden ones included.
std::set<std::string> namesBeside(const std::vector<std::filesystem::path>& files) {
    std::set<std::string> names;
    for (const auto& file : files) {
        // With an error code the iterator of a folder that does not exist is simply empty instead
        // of throwing, so this also works before the journal's folder has been made.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error))
            names.insert((file.parent_path().filename() / entry.path().filename()).string());
    }
    return names;
}

// Each record's path and "before" value: what an edit records apart from when it was made.
std::vector<std::pair<plist::Value, std::optional<plist::Value>>> pathsAndBefores(const plist::Array& records) {
    // The optional keeps a record without "before" distinct from one that has it, and the vector
    // keeps the order, so two lists compare equal only with the same records in the same sequence.
    std::vector<std::pair<plist::Value, std::optional<plist::Value>>> result;
    for (const auto& element : records) {
        const plist::Value* before = element.dictionary()->find("before");
        result.emplace_back(*element.dictionary()->find("path"),
                            before ? std::optional<plist::Value>(*before) : std::nullopt);
    }
    return result;
}

// Splits an edit into its preparation and its application, starting from an earlier edit in force,
// and checks that the two steps together give the records that a single apply gives.
TEST_F(StoreTransactionTest, APreparedEditIsSeenOnlyOnceAppliedAndThenAsApplyMakesIt) {
    ASSERT_TRUE(apply(kOtherSlot, {}, true).ok());
    const std::size_t earlierRecords = journalRecords().size();
    const auto storeBefore = readFile(storeFile());
    const auto journalBefore = readFile(journalFile());
    const auto namesBefore = namesBeside({storeFile(), journalFile()});

    auto prepared = transaction::prepareApply(kSlot, {kDisplay1}, false, environment);
    ASSERT_TRUE(prepared.ok()) << prepared.error().message;
    // A prepared edit knows the request it was made for, so a caller can tell whether it fits a
    // slot, a display list and the all flag before using it.
    EXPECT_TRUE(prepared->isFor(kSlot, {kDisplay1}, false));
    EXPECT_FALSE(prepared->isFor(kSlot, {kDisplay2}, false));
    // Both files as they were; what is made ready lies beside them, hidden.
    EXPECT_EQ(*readFile(storeFile()), *storeBefore);
    EXPECT_EQ(*readFile(journalFile()), *journalBefore);
    for (const auto& name : namesBeside({storeFile(), journalFile()})) {
        // Names that were there before are passed over; a new one must start with a dot. The loop
        // also passes if the preparation leaves no new name.
        if (!namesBefore.contains(name)) {
            EXPECT_EQ(std::filesystem::path(name).filename().string().front(), '.') << name;
        }
    }
    // The one restart belongs to the earlier apply; preparing leaves the agent alone.
    EXPECT_EQ(restarts, 1);

    // Applied, it is the journalled edit of apply: both record lists while it is verified, then
    // only the new one.
    std::size_t journalDuringRestart = 0;
    onRestart = [&] { journalDuringRestart = journalRecords().size(); };
    // The prepared edit is moved in and used up, so it cannot be applied a second time. Its
    // request was checked above and its records are read from the journal afterwards.
    ASSERT_TRUE(transaction::apply(std::move(prepared).value(), environment).ok());
    const auto preparedRecords = journalRecords();
    EXPECT_EQ(journalDuringRestart, earlierRecords + preparedRecords.size());
    EXPECT_TRUE(host::WallpaperStoreJournal::isApplied(readStore(), preparedRecords));
    EXPECT_EQ(host::WallpaperVideoReferences::ids(readStore()), std::set<std::string>{kSlot});
    // Once the edit is applied, the hidden files of the preparation are gone again.
    EXPECT_EQ(namesBeside({storeFile(), journalFile()}), namesBefore);

    // The same edit made in one go from the same files.
    ASSERT_TRUE(writeFileAtomically(storeFile(), *storeBefore).ok());
    // The journal has to go back together with the store. The saved store carries the earlier
    // edit, and without its records that edit would pass for the user's own configuration.
    ASSERT_TRUE(writeFileAtomically(journalFile(), *journalBefore).ok());
    ASSERT_TRUE(apply(kSlot, {kDisplay1}, false).ok());
    EXPECT_EQ(pathsAndBefores(journalRecords()), pathsAndBefores(preparedRecords));
}

TEST_F(StoreTransactionTest, APreparedEditIsMadeAfreshFromFilesThatChangedSince) {
    // After the preparation the user changed the store, an earlier edit came into force, or the
    // staged video went.
    const struct {
        const char* name;
        std::function<void()> change;
        // No value means that the edit must succeed from the changed files; a value is the
        // expected error message.
        std::optional<std::string> failure;
    } cases[] = {
        {"store", [this] {
             plist::Dictionary store = userStore();
             plist::Dictionary entry = *host::WallpaperStoreScopes::value(store, {"Displays", kDisplay1});
             entry.set("Desktop", pictureSurface("changed.jpg"));
             host::WallpaperStoreScopes::replace(store, {"Displays", kDisplay1}, entry);
             writeStore(store);
         }, std::nullopt},
        {"journal", [this] { ASSERT_TRUE(apply(kOtherSlot, {}, true).ok()); }, std::nullopt},
        {"staged video", [this] {
             std::filesystem::remove(transaction::stagedVideo(documents(), kSlot));
         }, "动态锁屏视频副本不存在，请重新应用"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset undoes what the previous case left: the store, the journal and the staged
        // video. A journal left in place would make the next preparation start from an edit in
        // force.
        writeStore(userStore());
        std::filesystem::remove(journalFile());
        stageVideo(kSlot);
        auto prepared = transaction::prepareApply(kSlot, {kDisplay1}, false, environment);
        ASSERT_TRUE(prepared.ok()) << prepared.error().message;
        c.change();
        const auto changed = readFile(storeFile());
        // The baseline is the store with the journalled edit taken out. In the journal case it
        // differs from the file, which shows the other slot by then. It must be computed before
        // the apply below, which rewrites both files.
        const auto unedited = transaction::baseline(storeFile(), journalFile());
        ASSERT_TRUE(unedited.ok());

        auto applied = transaction::apply(std::move(prepared).value(), environment);
        if (c.failure) {
            ASSERT_FALSE(applied.ok());
            EXPECT_EQ(applied.error().message, *c.failure);
            // The refusal comes before either write: the store keeps the bytes it had after the
            // change, and no journal appears.
            EXPECT_EQ(*readFile(storeFile()), *changed);
            EXPECT_FALSE(std::filesystem::exists(journalFile()));
            continue;
        }
        ASSERT_TRUE(applied.ok()) << applied.error().message;
        // The records describe the store as changed, without any edit in force.
        const auto records = journalRecords();
        // Three records for display 1 in the journal case as well, so the records of the edit that
        // came in between have been replaced and not added to.
        ASSERT_EQ(records.size(), 3u);
        EXPECT_TRUE(host::WallpaperStoreJournal::isApplied(readStore(), records));
        for (const auto& element : records) {
            const auto& record = *element.dictionary();
            host::WallpaperStoreScopes::Path path;
            for (const auto& key : *record.find("path")->array()) path.push_back(*key.string());
            const plist::Dictionary* own = host::WallpaperStoreScopes::value(*unedited, path);
            const plist::Value* before = record.find("before");
            ASSERT_EQ(own != nullptr, before != nullptr);
            if (own) {
                EXPECT_TRUE(*before->dictionary() == *own);
            }
        }
    }
}

TEST_F(StoreTransactionTest, APreparedEditDroppedUnappliedLeavesNothing) {
    const auto storeBefore = readFile(storeFile());
    const auto namesBefore = namesBeside({storeFile(), journalFile()});
    {
        // The prepared edit is destroyed at the end of this block without having been applied, and
        // that has to remove its hidden files.
        auto prepared = transaction::prepareApply(kSlot, {kDisplay1}, false, environment);
        ASSERT_TRUE(prepared.ok()) << prepared.error().message;
    }
    EXPECT_EQ(*readFile(storeFile()), *storeBefore);
    EXPECT_EQ(namesBeside({storeFile(), journalFile()}), namesBefore);
    EXPECT_EQ(restarts, 0);
}

// The first restart comes at 250 ms and its read back at 750 ms finds the choices gone. The second
// restart follows at 1000 ms and its read back at 1500 ms succeeds.
TEST_F(StoreTransactionTest, AgentDroppingTheEditOnceIsRetried) {
    dropOnRestart(1);
    ASSERT_TRUE(apply(kSlot, {kDisplay1, kDisplay2}, false).ok());
    EXPECT_EQ(restarts, 2);
    EXPECT_EQ(restartTimes, (std::vector<platform::dispatch::Duration>{250ms, 1000ms}));
    EXPECT_EQ(elapsed(), 1500ms);
    EXPECT_TRUE(host::WallpaperStoreJournal::isApplied(readStore(), journalRecords()));
}

// A rollback returns to the state before the failed apply, which here includes an earlier edit. It
// must not go all the way back to the user's own configuration.
TEST_F(StoreTransactionTest, AgentDroppingTheEditEveryTimeRollsBackToThePreviousEdit) {
    ASSERT_TRUE(apply(kOtherSlot, {kDisplay1}, false).ok());
    const auto withPrevious = readStore();
    const auto previous = journalRecords();
    // The counters are cleared so that the numbers below cover the failing apply alone.
    restarts = 0;
    reloads = 0;
    // The agent keeps the earlier edit but not the new one.
    onRestart = [&] {
        plist::Dictionary store = readStore();
        // The paths are listed once, before the loop replaces the store, so each entry is looked
        // up afresh in the store as it is by then.
        for (const auto& path : agent::AgentStore::entryPaths(store)) {
            const auto* entry = agent::AgentStore::entry(store, path);
            if (host::WallpaperVideoReferences::ids(*entry).contains(kSlot)) {
                // Where the earlier edit had an entry it is put back; where it had none, no value
                // is passed.
                const auto* earlier = host::WallpaperStoreScopes::value(withPrevious, path);
                store = host::WallpaperStoreScopes::setting(std::move(store), path,
                                                            earlier ? std::optional(*earlier) : std::nullopt);
            }
        }
        writeStore(store);
    };
    auto result = apply(kSlot, {}, true);
    ASSERT_FALSE(result.ok());
    const std::string prefix = "系统未保留动态锁屏设置：";
    // A search from the end that may match at position 0 alone is a test for the prefix.
    ASSERT_EQ(result.error().message.rfind(prefix, 0), 0u) << result.error().message;
    const std::string paths = result.error().message.substr(prefix.size());
    EXPECT_EQ(paths, "AllSpacesAndDisplays, SystemDefault, Displays/" + std::string(kDisplay1));
    // Three attempts, each with its restart, and then the rollback, which reloads the agent once
    // instead of restarting it.
    EXPECT_EQ(restarts, 3);
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(readStore() == withPrevious);
    EXPECT_TRUE(journalRecords() == previous);
}

TEST_F(StoreTransactionTest, AgentThatFailsToReturnRollsBack) {
    // Replacing the function also bypasses the scripted restart. The error must come out of apply
    // unchanged, after the store and the journal have been put back.
    environment.restartAgentAndWait = []() -> Result<void> { return host::HostError::failure("系统壁纸服务未能重新启动"); };
    auto result = apply(kSlot, {kDisplay1}, false);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "系统壁纸服务未能重新启动");
    expectUsersOwnConfiguration(readStore());
    EXPECT_TRUE(journalRecords().empty());
    EXPECT_EQ(reloads, 1);
}

TEST_F(StoreTransactionTest, RestoreBringsBackTheUsersConfiguration) {
    ASSERT_TRUE(apply(kSlot, {}, true).ok());
    ASSERT_TRUE(transaction::restore(environment).ok());
    const auto store = readStore();
    EXPECT_TRUE(host::WallpaperVideoReferences::ids(store).empty());
    // Entries the edit created are gone again; intermediate dictionaries may stay.
    EXPECT_TRUE(host::WallpaperStoreJournal::restore(store, {}) == store);
    // Entries are compared path by path, since a comparison of the whole stores would trip over
    // intermediate dictionaries that stayed.
    for (const auto& path : agent::AgentStore::entryPaths(userStore())) {
        EXPECT_TRUE(*agent::AgentStore::entry(store, path) == *agent::AgentStore::entry(userStore(), path));
    }
    // The loop walks the user's paths and cannot see an extra entry; the equal count rules one
    // out.
    EXPECT_EQ(agent::AgentStore::entryPaths(store).size(), agent::AgentStore::entryPaths(userStore()).size());
    EXPECT_TRUE(journalRecords().empty());
    EXPECT_EQ(reloads, 1);
}

// Covers both forms of nothing to restore: no journal at all, and a journal with an empty list. In
// neither case is a file written or the agent reloaded.
TEST_F(StoreTransactionTest, RestoreWithoutRecordsWritesNothing) {
    ASSERT_TRUE(transaction::restore(environment).ok());
    EXPECT_FALSE(std::filesystem::exists(journalFile()));
    ASSERT_TRUE(transaction::write(plist::Dictionary{{"records", plist::Array{}}}, journalFile()).ok());
    const auto stamp = std::filesystem::last_write_time(journalFile());
    ASSERT_TRUE(transaction::restore(environment).ok());
    EXPECT_EQ(std::filesystem::last_write_time(journalFile()), stamp);
    EXPECT_EQ(reloads, 0);
}

TEST_F(StoreTransactionTest, RestoreAfterTheUserReplacedEverythingOnlyClearsTheJournal) {
    ASSERT_TRUE(apply(kSlot, {kDisplay1}, false).ok());
    plist::Dictionary store = readStore();
    for (const auto& path : agent::AgentStore::entryPaths(store)) {
        // Just the entries that show the extension are replaced, as if the user had picked a new
        // picture in each of those places.
        if (!carriesChoice(store, path)) continue;
        plist::Dictionary entry = *host::WallpaperStoreScopes::value(store, path);
        entry.set("Desktop", pictureSurface("new-choice.jpg"));
        store = host::WallpaperStoreScopes::setting(std::move(store), path, entry);
    }
    writeStore(store);
    const int reloadsBefore = reloads;
    ASSERT_TRUE(transaction::restore(environment).ok());
    // The user's later choice wins: restore leaves an entry alone when it no longer shows the
    // edit. With the store unchanged there is nothing to reload either.
    EXPECT_TRUE(readStore() == store);
    EXPECT_TRUE(journalRecords().empty());
    EXPECT_EQ(reloads, reloadsBefore);
}

TEST_F(StoreTransactionTest, RestoreKeepsItsRecordsWhenTheAgentCannotBeReloaded) {
    ASSERT_TRUE(apply(kSlot, {kDisplay1}, false).ok());
    environment.reloadAgent = []() -> Result<void> { return host::HostError::failure("系统壁纸组件操作失败：x"); };
    auto failed = transaction::restore(environment);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "系统壁纸组件操作失败：x");
    // The store was already written when the reload failed, as the empty set of video references
    // shows. The records stay so that restore can be called again.
    EXPECT_EQ(journalRecords().size(), 3u);
    EXPECT_TRUE(host::WallpaperVideoReferences::ids(readStore()).empty());
    // The next restore finds the store restored and only clears the journal.
    environment = scriptedEnvironment();
    ASSERT_TRUE(transaction::restore(environment).ok());
    EXPECT_TRUE(journalRecords().empty());
    // The failing function replaced above did not count, and the second restore has no store to
    // write, so the counter is still zero.
    EXPECT_EQ(reloads, 0);
}

TEST_F(StoreTransactionTest, DamagedFilesAreRefused) {
    ASSERT_TRUE(transaction::write(plist::Dictionary{{"records", plist::Array{"text"}}}, journalFile()).ok());
    // Both calls run before the loop body. The second gets the same error as the first, so apply
    // has left the damaged journal in place.
    for (auto result : {apply(kSlot, {kDisplay1}, false), transaction::restore(environment)}) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "动态锁屏恢复记录损坏，已保留系统配置");
    }
    // A journal without the "records" key counts as damaged, unlike a missing journal or an empty
    // list, which mean that no edit is in force.
    ASSERT_TRUE(transaction::write(plist::Dictionary{{"other", 1}}, journalFile()).ok());
    EXPECT_EQ(transaction::records(journalFile()).error().message, "动态锁屏恢复记录损坏，已保留系统配置");
    // The journal has to go first, or its error would hide the one about the store.
    std::filesystem::remove(journalFile());

    // A well-formed property list whose root is an array: it can be parsed, but it is no store.
    auto array = plist::writeBinary(plist::Value(plist::Array{1, 2}));
    ASSERT_TRUE(writeFileAtomically(storeFile(), *array).ok());
    auto result = apply(kSlot, {kDisplay1}, false);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "系统壁纸配置格式不支持");
    EXPECT_FALSE(std::filesystem::exists(journalFile()));
}

}  // namespace
}  // namespace orvane::testing
