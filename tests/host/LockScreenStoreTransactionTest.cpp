/*
 * Checks how the wallpaper store and the journal of edits are read from disk, and how the two
 * combine into a baseline, the store as it was before the edit in force. The journal's records
 * come from WallpaperStoreJournal::apply, which returns them together with the edited store;
 * baseline needs both files to undo the edit. A missing journal counts as no edits, while a
 * damaged one is an error, so the two cases must stay distinct.
 */
#include "host/store/LockScreenStoreTransaction.h"

#include <gtest/gtest.h>

#include "common/BinaryPlist.h"
#include "host/store/WallpaperStoreJournal.h"
#include "tests/host/StoreFixtures.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::host {
namespace {

using namespace fixtures;
using test::TemporaryFolder;

// The empty Spaces dictionary is deliberate input: it must come back as an empty dictionary and
// not be dropped.
constexpr std::string_view kXmlStore = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>SystemDefault</key>
	<dict><key>Type</key><string>individual</string></dict>
	<key>Spaces</key>
	<dict/>
</dict>
</plist>
)";

// A valid property list whose root is an array, so it parses and is refused only for its kind.
constexpr std::string_view kXmlArray = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array><string>x</string></array></plist>
)";

class LockScreenStoreTransactionTest : public ::testing::Test {
protected:
    std::filesystem::path file(std::string_view name) const { return folder.path() / name; }
    TemporaryFolder folder;
};

TEST_F(LockScreenStoreTransactionTest, ReadAcceptsEitherFormatWithADictionaryRoot) {
    test::writeText(file("xml.plist"), kXmlStore);
    auto xml = LockScreenStoreTransaction::read(file("xml.plist"));
    ASSERT_TRUE(xml.ok()) << xml.error().message;
    // Compares the whole tree, so an extra, missing or retyped entry fails as well.
    EXPECT_EQ(*xml, (plist::Dictionary{{"SystemDefault", plist::Dictionary{{"Type", "individual"}}}, {"Spaces", plist::Dictionary{}}}));

    writeBinaryPlist(file("binary.plist"), storeWithSpaces());
    auto binary = LockScreenStoreTransaction::read(file("binary.plist"));
    ASSERT_TRUE(binary.ok()) << binary.error().message;
    EXPECT_EQ(*binary, storeWithSpaces());
}

TEST_F(LockScreenStoreTransactionTest, ReadFailures) {
    test::writeText(file("array.plist"), kXmlArray);
    writeBinaryPlist(file("string.plist"), plist::Value("text"));
    // Starts with the mark of a binary property list and then breaks off into text, so the failure
    // comes from parsing and not from the root's kind.
    test::writeText(file("garbage.plist"), "bplist00 not really");
    // Both files are well formed with the wrong root, which gives this class's own domain and
    // fixed message.
    for (const char* name : {"array.plist", "string.plist"}) {
        SCOPED_TRACE(name);
        auto result = LockScreenStoreTransaction::read(file(name));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain, "OrvaneWallpaper");
        EXPECT_EQ(result.error().message, "系统壁纸配置格式不支持");
    }
    // Read and parse errors keep their own descriptions.
    for (const char* name : {"garbage.plist", "missing.plist"}) {
        SCOPED_TRACE(name);
        auto result = LockScreenStoreTransaction::read(file(name));
        ASSERT_FALSE(result.ok());
        EXPECT_FALSE(result.error().message.empty());
        // The domain tells the two kinds of failure apart: errors from reading or parsing are
        // passed on and not replaced by the format message.
        EXPECT_NE(result.error().domain, "OrvaneWallpaper");
    }
}

TEST_F(LockScreenStoreTransactionTest, RecordsOfTheJournal) {
    // No file means no edits: the call succeeds with an empty array.
    auto none = LockScreenStoreTransaction::records(file("absent.plist"));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());

    // The second record has none of the keys of the first and is still returned unchanged: records
    // only requires dictionaries and leaves their content to later steps.
    const plist::Array records{plist::Dictionary{{"path", plist::Array{"SystemDefault"}}, {"after", plist::Dictionary{}}},
                               plist::Dictionary{{"odd", 1}}};
    writeBinaryPlist(file("journal.plist"), plist::Dictionary{{"records", records}});
    auto read = LockScreenStoreTransaction::records(file("journal.plist"));
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, records);

    // One bad element spoils the whole journal, even after a good one: nothing is skipped to save
    // the rest. A root of the wrong kind is reported with the store's format message, since it
    // fails before the records are looked at.
    const struct {
        const char* name;
        plist::Value journal;
        const char* message;
    } failures[] = {
        {"string element", plist::Dictionary{{"records", plist::Array{plist::Dictionary{}, "x"}}},
         "动态锁屏恢复记录损坏，已保留系统配置"},
        {"no records key", plist::Dictionary{{"other", plist::Array{}}}, "动态锁屏恢复记录损坏，已保留系统配置"},
        {"records of another kind", plist::Dictionary{{"records", plist::Dictionary{}}},
         "动态锁屏恢复记录损坏，已保留系统配置"},
        {"root not a dictionary", plist::Array{}, "系统壁纸配置格式不支持"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        // The same file is overwritten on each pass, so only the current case is read.
        writeBinaryPlist(file("bad.plist"), c.journal);
        auto result = LockScreenStoreTransaction::records(file("bad.plist"));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.message);
    }
}

TEST_F(LockScreenStoreTransactionTest, BaselineUndoesTheEditInForce) {
    const auto store = storeWithSpaces();
    auto applied = WallpaperStoreJournal::apply(store, kVideo, kVideoURL, {std::string(kDisplay1)}, false);
    ASSERT_TRUE(applied.ok());
    // The edited store and its records are saved as a pair; the records describe this edit and
    // would not fit another store.
    writeBinaryPlist(file("Index.plist"), applied->store);
    writeBinaryPlist(file("transaction.plist"), plist::Dictionary{{"records", applied->records}});
    auto baseline = LockScreenStoreTransaction::baseline(file("Index.plist"), file("transaction.plist"));
    ASSERT_TRUE(baseline.ok()) << baseline.error().message;
    EXPECT_EQ(*baseline, store);
    // Without a journal there is nothing to undo, so the store is returned as it is on disk, edit
    // included.
    auto withoutJournal = LockScreenStoreTransaction::baseline(file("Index.plist"), file("none.plist"));
    ASSERT_TRUE(withoutJournal.ok());
    EXPECT_EQ(*withoutJournal, applied->store);
}

}  // namespace
}  // namespace orvane::host
