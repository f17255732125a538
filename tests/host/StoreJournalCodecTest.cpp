/*
 * Checks the codec that handles the wallpaper store and its journal as a pair, where a failure on
 * one side must not disturb the result of the other. Sample data comes from a real journal edit,
 * is written as binary property lists and is then decoded or encoded in good and bad combinations.
 * The paired calls are measured against the single-sided ones, which supply the expected error
 * texts and bytes. Small and large inputs are both decoded, since size decides whether the work is
 * split.
 */
#include "host/store/StoreJournalCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "common/BinaryPlist.h"
#include "host/store/WallpaperStoreJournal.h"
#include "tests/host/StoreFixtures.h"

namespace orvane::host {
namespace {

using namespace fixtures;
using StoreJournalCodec::Bytes;

// Expected when the root of a file is not a dictionary.
constexpr const char* kUnsupported = "系统壁纸配置格式不支持";
// Expected when the root is a dictionary but its "records" list holds something that is not a
// record.
constexpr const char* kDamaged = "动态锁屏恢复记录损坏，已保留系统配置";

// Uses EXPECT because ASSERT needs a function that returns void; after a failure the caller goes
// on with empty bytes.
Bytes encoded(const plist::Value& value) {
    auto bytes = plist::writeBinary(value);
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? *bytes : Bytes{};
}

// A store with `spaces` spaces and its edit of every display; with many spaces both files are
// large enough to be decoded on two threads.
struct Sample {
    // The store that was given to the edit, not the edited one.
    plist::Dictionary store;
    plist::Array records;
};

// The new spaces come on top of the three in the fixture, so 0 gives the plain fixture store.
Sample sample(int spaces) {
    auto store = storeWithSpaces();
    plist::Dictionary& spaceList = *store.find("Spaces")->dictionary();
    for (int i = 0; i < spaces; ++i) {
        // Pictures are numbered lake-0, lake-1 and so on, so no two added entries are equal.
        const auto display = entry("individual", "Desktop", systemSurface("lake-" + std::to_string(i)));
        spaceList.append("SPACE-" + std::to_string(i),
                         plist::Dictionary{{"Displays", plist::Dictionary{{std::string(kDisplay1), display}}}});
    }
    auto applied = WallpaperStoreJournal::apply(store, kVideo, kVideoURL, {std::string(kDisplay1)}, false);
    EXPECT_TRUE(applied.ok());
    return {std::move(store), applied.ok() ? std::move(applied->records) : plist::Array{}};
}

// An empty text stands for success, which lets the tables give the expected outcome as a string.
std::string errorOf(const auto& result) { return result.ok() ? "" : result.error().message; }

TEST(StoreJournalCodec, DecodeKeepsEachSidesResult) {
    for (int spaces : {0, 800}) {
        SCOPED_TRACE(spaces);
        const auto s = sample(spaces);
        const Bytes store = encoded(s.store);
        const Bytes journal = encoded(plist::Dictionary{{"records", s.records}});
        plist::Array notRecords = s.records;
        // One entry of the wrong kind after valid records is enough for the whole list to be
        // refused.
        notRecords.push_back("text");
        const Bytes damaged = encoded(plist::Dictionary{{"records", notRecords}});
        const Bytes notADictionary = encoded(plist::Array(s.records));
        // Large enough for both sides to be decoded at once.
        ASSERT_GE(store.size(), spaces ? 64u * 1024 : 0u);
        // The journal must also be at least half as large as the store: for a store of 200,000
        // bytes that means 100,000, not just 65,536. With no added spaces both bounds are 0 and
        // hold for any size.
        ASSERT_GE(journal.size(), spaces ? std::max<std::size_t>(64 * 1024, store.size() / 2) : 0u);
        // Begins with the header of a binary property list but stops three bytes later, too short
        // for the trailer the format ends with.
        const Bytes garbage{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3};
        const std::string unreadable = errorOf(StoreJournalCodec::decodeStore(garbage));
        // An error without text would look like success to errorOf, so the comparison below needs
        // a message here.
        ASSERT_FALSE(unreadable.empty());
        const struct {
            const char* name;
            const Bytes& store;
            // No value means there is no journal, which counts as an empty success and not as an
            // error.
            std::optional<Bytes> journal;
            std::string storeError;
            std::string journalError;
        } cases[] = {
            {"both well formed", store, journal, "", ""},
            {"no journal", store, std::nullopt, "", ""},
            {"store of another root", notADictionary, journal, kUnsupported, ""},
            {"damaged records", store, damaged, "", kDamaged},
            {"journal of another root", store, notADictionary, "", kUnsupported},
            {"both unreadable", garbage, garbage, unreadable, unreadable},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto decoded = StoreJournalCodec::decode(
                c.store, c.journal ? std::optional<std::span<const std::uint8_t>>(*c.journal) : std::nullopt);
            EXPECT_EQ(errorOf(decoded.store), c.storeError);
            EXPECT_EQ(errorOf(decoded.records), c.journalError);
        }
        auto decoded = StoreJournalCodec::decode(store, std::span<const std::uint8_t>(journal));
        ASSERT_TRUE(decoded.store.ok() && decoded.records.ok());
        EXPECT_EQ(*decoded.store, s.store);
        EXPECT_EQ(plist::Value(*decoded.records), plist::Value(s.records));
    }
}

TEST(StoreJournalCodec, EncodeKeepsEachSidesResultAndHandsTheRecordsBack) {
    const auto s = sample(800);
    // C3 opens a two-byte character, but 28 is not a continuation byte, so the string cannot be
    // written as text.
    const std::string notUtf8("\xC3\x28", 2);
    auto badStore = s.store;
    badStore.set("Broken", notUtf8);
    plist::Array badRecords = s.records;
    badRecords.push_back(plist::Dictionary{{"path", plist::Array{notUtf8}}});
    const struct {
        const char* name;
        const plist::Dictionary& store;
        // Rows that give {} bind these references to temporaries. Brace initialisation keeps those
        // alive as long as `cases`; building the rows through a constructor would not.
        const plist::Array& first;
        const plist::Array& second;
        bool storeFails;
        bool journalFails;
    } cases[] = {
        {"both", s.store, s.records, s.records, false, false},
        {"no records", s.store, {}, {}, false, false},
        {"store fails", badStore, s.records, {}, true, false},
        {"journal fails", s.store, {}, badRecords, false, true},
        {"both fail", badStore, badRecords, s.records, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Encoding gets its own copies, and the checks after it compare them with the originals:
        // both lists must come back complete, also when one side or both fail.
        auto first = c.first;
        auto second = c.second;
        auto result = StoreJournalCodec::encode(c.store, first, second);
        EXPECT_EQ(plist::Value(first), plist::Value(c.first));
        EXPECT_EQ(plist::Value(second), plist::Value(c.second));
        EXPECT_EQ(result.store.ok(), !c.storeFails);
        EXPECT_EQ(result.journal.ok(), !c.journalFails);
        if (result.store.ok()) {
            EXPECT_EQ(*StoreJournalCodec::decodeStore(*result.store), c.store);
        } else {
            EXPECT_EQ(errorOf(result.store), errorOf(StoreJournalCodec::encodeStore(c.store)));
        }
        if (!result.journal.ok()) continue;
        // The journal holds the first list followed by the second, as the single form writes it.
        EXPECT_EQ(*result.journal, *StoreJournalCodec::encodeJournal(first, second));
        // Order and duplicates are kept: the first row passes the same list twice, so n records
        // are read back as 2n.
        plist::Array both = c.first;
        both.insert(both.end(), c.second.begin(), c.second.end());
        EXPECT_EQ(plist::Value(*StoreJournalCodec::decodeJournal(*result.journal)), plist::Value(both));
    }
}

}  // namespace
}  // namespace orvane::host
