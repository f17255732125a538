/*
 * Checks how edits to the wallpaper store are recorded and undone. The tests apply a video to a
 * fixture store, which yields a new store plus records holding a path, an "after" and, where an
 * entry existed, a "before". A record is in force while the store still holds its "after" at its
 * path; undoing, the in-force check and the list of missing paths all rest on that comparison. The
 * restore forms run through one shared helper, so a case that makes them disagree fails there.
 */
#include "host/store/WallpaperStoreJournal.h"

#include <gtest/gtest.h>

#include "host/store/WallpaperStoreEntry.h"
#include "tests/host/StoreFixtures.h"

namespace orvane::host {
namespace {

using namespace fixtures;
using Path = WallpaperStoreScopes::Path;
const std::string d1(kDisplay1), d2(kDisplay2), d3(kDisplay3);

// A failed apply is reported without stopping the test and gives an empty result, so callers that
// index the records assert their number first.
WallpaperStoreJournal::Applied applyTo(const plist::Dictionary& store, const std::vector<std::string>& displays, bool all) {
    auto applied = WallpaperStoreJournal::apply(store, kVideo, kVideoURL, displays, all);
    EXPECT_TRUE(applied.ok()) << applied.error().message;
    return applied.ok() ? *applied : WallpaperStoreJournal::Applied{};
}

// Expects a well-formed record, with "path" an array of strings; nothing is checked on the way, so
// don't pass it the malformed records built further down.
Path recordPath(const plist::Value& record) {
    Path path;
    for (const auto& key : *record.dictionary()->find("path")->array()) path.push_back(*key.string());
    return path;
}

// The store without a shared wallpaper, so that displays without entries can be targeted.
plist::Dictionary storeWithoutSharedWallpaper() {
    auto store = storeWithSpaces();
    // The new shared entry has neither Desktop nor Linked, the two keys that make validation
    // refuse a display without an entry of its own.
    store.set("AllSpacesAndDisplays", plist::Dictionary{{"Type", "idle"}, {"Idle", systemSurface("shared-idle")}});
    return store;
}

// The store with the records undone by every form of restore, which must agree; for the
// in-place form also whether it reported a change.
plist::Dictionary restoredByEveryForm(const plist::Dictionary& store, const plist::Array& records, bool changed) {
    const auto restored = WallpaperStoreJournal::restore(store, records);
    // The consuming forms get copies, because the caller's records are still needed for the next
    // form and for checks after the return.
    auto consumed = records;
    EXPECT_EQ(WallpaperStoreJournal::restore(store, std::move(consumed)), restored);
    auto inPlace = store;
    auto taken = records;
    EXPECT_EQ(WallpaperStoreJournal::restoreInPlace(inPlace, std::move(taken)), changed);
    EXPECT_EQ(inPlace, restored);
    return restored;
}

// Gives a mutable reference into root, so edits through it change root itself. Every key on the
// path must already exist and hold a dictionary, since nothing is created here; an empty path
// gives root.
plist::Dictionary& dictionaryAt(plist::Dictionary& root, const Path& path) {
    plist::Dictionary* current = &root;
    for (const auto& key : path) current = current->find(key)->dictionary();
    return *current;
}

// One display in a store with two spaces gives three targets: the display scope first, then that
// display within each space.
TEST(WallpaperStoreJournal, ApplyRecordsEveryTargetInOrder) {
    const auto store = storeWithSpaces();
    const auto applied = applyTo(store, {d1}, false);
    ASSERT_EQ(applied.records.size(), 3u);
    const std::vector<Path> expected{{"Displays", d1}, {"Spaces", "SPACE-A", "Displays", d1}, {"Spaces", "SPACE-B", "Displays", d1}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const plist::Dictionary& record = *applied.records[i].dictionary();
        EXPECT_EQ(recordPath(applied.records[i]), expected[i]);
        const plist::Dictionary& after = *record.find("after")->dictionary();
        // The recorded "after" has to equal the stored entry exactly, since a later restore
        // recognises its own edit by this equality.
        EXPECT_EQ(*WallpaperStoreScopes::value(applied.store, expected[i]), after);
        EXPECT_TRUE(WallpaperStoreEntry::ownedSurfaceName(after).has_value());
    }
    // Existing entries are recorded as they were; a created one has no "before".
    EXPECT_EQ(*applied.records[0].dictionary()->find("before"), plist::Value(*WallpaperStoreScopes::value(store, expected[0])));
    EXPECT_EQ(*applied.records[1].dictionary()->find("before"), plist::Value(*WallpaperStoreScopes::value(store, expected[1])));
    EXPECT_FALSE(applied.records[2].dictionary()->contains("before"));
    // The display entry of type "idle" now shows the video on its desktop, typed individual.
    EXPECT_EQ(*applied.records[0].dictionary()->find("after")->dictionary()->find("Type")->string(), "individual");
    // Nothing else of the store moved.
    auto rest = applied.store;
    dictionaryAt(rest, {"Displays"}).erase(d1);
    dictionaryAt(rest, {"Spaces", "SPACE-A", "Displays"}).erase(d1);
    dictionaryAt(rest, {"Spaces", "SPACE-B", "Displays"}).erase(d1);
    auto expectedRest = store;
    dictionaryAt(expectedRest, {"Displays"}).erase(d1);
    // SPACE-B needs no erase on this side: d1 had no entry there, which is why its record above
    // lacks a "before".
    dictionaryAt(expectedRest, {"Spaces", "SPACE-A", "Displays"}).erase(d1);
    EXPECT_EQ(rest, expectedRest);
}

TEST(WallpaperStoreJournal, ApplyBuildsMissingEntriesFromWhatTheyInherit) {
    const auto store = storeWithoutSharedWallpaper();
    // d3 has no entry at any scope, so all three records are creations and their contents can come
    // only from inheritance and the video.
    const auto applied = applyTo(store, {d3}, false);
    ASSERT_EQ(applied.records.size(), 3u);
    // Display scope: the shared entry, its type "idle" turned individual, plus the video.
    const plist::Dictionary& displayRecord = *applied.records[0].dictionary();
    EXPECT_FALSE(displayRecord.contains("before"));
    const plist::Dictionary& after = *displayRecord.find("after")->dictionary();
    EXPECT_EQ(*after.find("Idle"), plist::Value(systemSurface("shared-idle")));
    EXPECT_EQ(*after.find("Type")->string(), "individual");
    EXPECT_EQ(WallpaperStoreEntry::ownedSurfaceName(after), "Desktop");
    // Within SPACE-A the space's default is inherited; SPACE-B has none and falls back to shared.
    const plist::Dictionary& spaceA = *applied.records[1].dictionary()->find("after")->dictionary();
    EXPECT_EQ(*spaceA.find("Type")->string(), "individual");
    // Idle serves as the marker of origin: the shared entry carries it and SPACE-A's default
    // doesn't, so its absence here and presence in SPACE-B tell which entry was inherited.
    EXPECT_FALSE(spaceA.contains("Idle"));
    const plist::Dictionary& spaceB = *applied.records[2].dictionary()->find("after")->dictionary();
    EXPECT_TRUE(spaceB.contains("Idle"));
}

// Uses the fixture with its shared wallpaper still in place, where d3 has no entry to override it.
// The result is an error in place of a store and records, with the same text that validation
// gives.
TEST(WallpaperStoreJournal, ApplyFailsLikeValidateAndWritesNoRecords) {
    auto applied = WallpaperStoreJournal::apply(storeWithSpaces(), kVideo, kVideoURL, {d3}, false);
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().message,
              "系统仍使用共享壁纸配置，请先在系统设置中为目标显示器单独设置一次壁纸，再重试动态锁屏");
}

// Runs apply and restore as a round trip. Undoing a created entry removes the entry but not the
// dictionaries made to hold it: in the last case S1 gains Displays with d1 inside, and after the
// restore S1 still has Displays, now empty.
TEST(WallpaperStoreJournal, RestoreOfApplyGivesTheOriginalStoreButForEmptyIntermediates) {
    const struct {
        const char* name;
        plist::Dictionary store;
        std::vector<std::string> displays;
        bool all;
        // Intermediate dictionaries that the edit created and that stay, empty.
        std::vector<Path> leftEmpty;
    } cases[] = {
        {"one display with entries", storeWithSpaces(), {d1}, false, {}},
        {"two displays", storeWithSpaces(), {d1, d2}, false, {}},
        {"display without entries", storeWithoutSharedWallpaper(), {d3}, false, {}},
        {"every display and scope", storeWithSpaces(), {d1, d3}, true, {}},
        {"spaces without display folders",
         plist::Dictionary{{"SystemDefault", entry("individual", "Desktop", systemSurface("default"))},
                           {"Spaces", plist::Dictionary{{"S1", plist::Dictionary{}}, {"S2", plist::Dictionary{{"Default", plist::Dictionary{}}}}}}},
         {d1},
         false,
         {{"Displays"}, {"Spaces", "S1", "Displays"}, {"Spaces", "S2", "Displays"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto applied = applyTo(c.store, c.displays, c.all);
        EXPECT_TRUE(WallpaperStoreJournal::isApplied(applied.store, applied.records));
        EXPECT_TRUE(WallpaperStoreJournal::missingPaths(applied.store, applied.records).empty());
        auto expected = c.store;
        // Adds the leftover empty dictionaries to the expected store, because dictionary equality
        // would otherwise fail on the extra keys.
        for (const auto& path : c.leftEmpty) expected = WallpaperStoreScopes::setting(std::move(expected), path, plist::Dictionary{});
        const auto restored = restoredByEveryForm(applied.store, applied.records, true);
        EXPECT_EQ(restored, expected);
        // The same records stop being in force once undone, so a second restore would find nothing
        // to match.
        EXPECT_FALSE(WallpaperStoreJournal::isApplied(restored, applied.records));
    }
}

// An edit of d1, then one of d1 and d2, and the journal holding both.
struct TwoEdits {
    WallpaperStoreJournal::Applied first;
    WallpaperStoreJournal::Applied second;
    // Older records come first, and restoring walks from the end; swapping the two parts would
    // undo the edits in the wrong order. Here that is three records for d1 followed by six for d1
    // and d2.
    plist::Array both;
};

TwoEdits twoEdits(const plist::Dictionary& store) {
    auto first = applyTo(store, {d1}, false);
    // The next edit starts from the store without the first one, as the transaction does.
    auto second = applyTo(WallpaperStoreJournal::restore(first.store, first.records), {d1, d2}, false);
    // Copied before the moves in the return statement, which leave first and second without their
    // records.
    plist::Array both = first.records;
    both.insert(both.end(), second.records.begin(), second.records.end());
    return {std::move(first), std::move(second), std::move(both)};
}

// The journal may hold more than the store shows. With the first edit's store, d2 was never
// touched, so its records match nothing and must be skipped while d1 is still undone.
TEST(WallpaperStoreJournal, RestoreUndoesTwoEditsNewestFirst) {
    const auto store = storeWithSpaces();
    const auto [first, second, both] = twoEdits(store);
    EXPECT_EQ(restoredByEveryForm(second.store, both, true), store);
    EXPECT_EQ(restoredByEveryForm(first.store, both, true), store);
}

TEST(WallpaperStoreJournal, RestoreInPlaceTellsWhetherTheStoreChanged) {
    const auto store = storeWithSpaces();
    const auto edits = twoEdits(store);
    const auto& first = edits.first;
    const auto& both = edits.both;
    // An edit whose before is the entry as it stands undoes to the very same store.
    auto sameBefore = first.records;
    // Overwrites each "before" with the entry now in the store, so the undo matches and writes but
    // leaves equal content.
    for (auto& record : sameBefore) {
        const auto path = *WallpaperStoreJournal::recordPath(*record.dictionary());
        record.dictionary()->set("before", *WallpaperStoreScopes::value(first.store, path));
    }
    // Two edits of one entry, the newer undone to what the older wrote and that in turn to what
    // the newer wrote: the entry ends as it was.
    const Path path{"Displays", d1};
    // Refers into the first edit's store, which edits keeps alive for the whole test.
    const plist::Dictionary& written = *WallpaperStoreScopes::value(first.store, path);
    // Another video id makes this entry differ from the written one, so the two steps of the round
    // trip can be told apart.
    const auto older = WallpaperStoreEntry::applying("0D1C2B3A-4F5E-4A6B-8C7D-9E0F1A2B3C4D", kVideoURL, written);
    ASSERT_TRUE(older.ok());
    // Traced from the end: the last record finds written and puts older in place, then the first
    // finds older and puts written back. The change flag must therefore compare the final entry
    // with the initial one instead of reporting that some step wrote.
    const plist::Array roundTrip{
        plist::Dictionary{{"path", plist::Array{"Displays", d1}}, {"after", *older}, {"before", written}},
        plist::Dictionary{{"path", plist::Array{"Displays", d1}}, {"after", written}, {"before", *older}},
    };
    const struct {
        const char* name;
        plist::Dictionary store;
        plist::Array records;
        bool changed;
    } cases[] = {
        {"edit in force", first.store, first.records, true},
        {"nothing of the edit left", store, first.records, false},
        {"two edits, nothing left", store, both, false},
        {"before equal to the entry", first.store, sameBefore, false},
        {"one entry changed and changed back", first.store, roundTrip, false},
        {"no records", first.store, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto restored = restoredByEveryForm(c.store, c.records, c.changed);
        // Ties the flag to the facts: it has to be true exactly when the restored store differs
        // from the given one.
        EXPECT_EQ(restored == c.store, !c.changed);
    }
}

TEST(WallpaperStoreJournal, RestoreLeavesRemovedAndMalformedRecordsAlone) {
    const auto store = storeWithoutSharedWallpaper();
    auto applied = applyTo(store, {d3}, false);
    // The user removed the display entry since; it must not come back.
    auto edited = WallpaperStoreScopes::setting(applied.store, {"Displays", d3}, std::nullopt);
    // Adds three malformed records: one that isn't a dictionary, one with a number in its path and
    // one whose "after" is text. Restoring must pass over them and still undo the valid ones.
    auto records = applied.records;
    records.push_back("not a record");
    records.push_back(plist::Dictionary{{"path", plist::Array{"Displays", 7}}, {"after", plist::Dictionary{}}});
    records.push_back(plist::Dictionary{{"path", plist::Array{"SystemDefault"}}, {"after", "x"}});
    const auto restored = restoredByEveryForm(edited, records, true);
    EXPECT_EQ(WallpaperStoreScopes::value(restored, {"Displays", d3}), nullptr);
    // The full original comes back even though one record was skipped, because d3 had no display
    // entry before the edit and the user's removal already matches that.
    EXPECT_EQ(restored, store);
}

// Of the three applied records, one stays in force, one has its entry replaced and one has its
// entry erased. That is enough for the journal as a whole to count as not applied.
TEST(WallpaperStoreJournal, MissingPathsNamesRecordsNoLongerInForce) {
    const auto store = storeWithSpaces();
    const auto applied = applyTo(store, {d1}, false);
    auto changed = applied.store;
    dictionaryAt(changed, {"Spaces", "SPACE-A", "Displays"}).set(d1, entry("individual", "Desktop", systemSurface("user")));
    dictionaryAt(changed, {"Spaces", "SPACE-B", "Displays"}).erase(d1);
    auto records = applied.records;
    records.push_back(plist::Dictionary{{"path", "Displays"}, {"after", plist::Dictionary{}}});
    records.push_back(plist::Dictionary{{"path", plist::Array{"Displays", d1}}, {"after", "x"}});

    // The order follows the records. The intact display record is left out; the empty path stands
    // for the record whose path is text, and the final display path belongs to the record with a
    // readable path but a text "after".
    const std::vector<Path> expected{{"Spaces", "SPACE-A", "Displays", d1}, {"Spaces", "SPACE-B", "Displays", d1}, {}, {"Displays", d1}};
    EXPECT_EQ(WallpaperStoreJournal::missingPaths(changed, records), expected);
    EXPECT_FALSE(WallpaperStoreJournal::isApplied(changed, applied.records));
    EXPECT_TRUE(WallpaperStoreJournal::isApplied(applied.store, applied.records));
    // Without records nothing is in force, whatever the store carries.
    EXPECT_FALSE(WallpaperStoreJournal::isApplied(applied.store, {}));
}

}  // namespace
}  // namespace orvane::host
