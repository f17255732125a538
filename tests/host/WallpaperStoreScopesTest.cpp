/*
 * Pins down how paths into the wallpaper store are read, written, listed and validated. A path
 * names nested dictionaries: shared and default entries at the top, display entries below
 * "Displays", and the same again inside each space. Reading, counting, targeting and inheriting
 * treat a value of another kind as absent, while writing replaces it. Target order, the refusal
 * rule and the order of inheritance are fixed here because an edit of the store builds on all
 * three.
 */
#include "host/store/WallpaperStoreScopes.h"

#include <gtest/gtest.h>

#include "tests/host/StoreFixtures.h"

namespace orvane::host {
namespace {

using namespace fixtures;
using Path = WallpaperStoreScopes::Path;
const std::string d1(kDisplay1), d2(kDisplay2), d3(kDisplay3);

// The result points into the given store, as the empty path shows by returning the store's own
// address. Null covers three situations alike: a missing key, a final value that isn't a
// dictionary, and a path that tries to go through such a value.
TEST(WallpaperStoreScopes, ValueYieldsOnlyDictionariesAllTheWayDown) {
    const plist::Dictionary store{
        {"Displays", plist::Dictionary{{d1, plist::Dictionary{{"Type", "individual"}}}, {d2, "text"}}},
    };
    EXPECT_EQ(WallpaperStoreScopes::value(store, {}), &store);
    ASSERT_NE(WallpaperStoreScopes::value(store, {"Displays", d1}), nullptr);
    EXPECT_EQ(*WallpaperStoreScopes::value(store, {"Displays", d1}), (plist::Dictionary{{"Type", "individual"}}));
    EXPECT_EQ(WallpaperStoreScopes::value(store, {"Displays", d2}), nullptr);
    EXPECT_EQ(WallpaperStoreScopes::value(store, {"Displays", d1, "Type"}), nullptr);
    EXPECT_EQ(WallpaperStoreScopes::value(store, {"Displays", d3}), nullptr);
    EXPECT_EQ(WallpaperStoreScopes::value(store, {"Spaces", "S", "Default"}), nullptr);
}

// A value sets the entry and nullopt removes it; both first build the levels above. The input
// store stays as it was, which is why twoDisplays can be used again at the end.
TEST(WallpaperStoreScopes, SettingCreatesIntermediatesAndNeverRemovesThem) {
    const plist::Dictionary entryValue{{"Type", "individual"}};

    auto created = WallpaperStoreScopes::setting({}, {"Spaces", "S", "Displays", d1}, entryValue);
    EXPECT_EQ(created, (plist::Dictionary{
                           {"Spaces", plist::Dictionary{{"S", plist::Dictionary{{"Displays", plist::Dictionary{{d1, entryValue}}}}}}}}));

    const plist::Dictionary twoDisplays{{"Displays", plist::Dictionary{{d1, entryValue}, {d2, entryValue}}}, {"Other", 1}};
    auto removedOne = WallpaperStoreScopes::setting(twoDisplays, {"Displays", d1}, std::nullopt);
    EXPECT_EQ(removedOne, (plist::Dictionary{{"Displays", plist::Dictionary{{d2, entryValue}}}, {"Other", 1}}));
    // Removing the last display leaves "Displays" as an empty dictionary, so setting and then
    // removing doesn't always give back an equal store.
    auto removedBoth = WallpaperStoreScopes::setting(removedOne, {"Displays", d2}, std::nullopt);
    EXPECT_EQ(removedBoth, (plist::Dictionary{{"Displays", plist::Dictionary{}}, {"Other", 1}}));
    // Removing what is not there still leaves the intermediate levels behind.
    auto removedMissing = WallpaperStoreScopes::setting({}, {"Spaces", "S", "Default"}, std::nullopt);
    EXPECT_EQ(removedMissing, (plist::Dictionary{{"Spaces", plist::Dictionary{{"S", plist::Dictionary{}}}}}));

    // Text standing where a dictionary is needed is dropped and replaced, without an error.
    auto replacedKind = WallpaperStoreScopes::setting(plist::Dictionary{{"Displays", "text"}}, {"Displays", d1}, entryValue);
    EXPECT_EQ(replacedKind, (plist::Dictionary{{"Displays", plist::Dictionary{{d1, entryValue}}}}));

    // An empty path means the store itself: a value replaces it whole, including "Other", and
    // removal gives an empty dictionary.
    EXPECT_EQ(WallpaperStoreScopes::setting(twoDisplays, {}, entryValue), entryValue);
    EXPECT_EQ(WallpaperStoreScopes::setting(twoDisplays, {}, std::nullopt), plist::Dictionary{});
}

// The order is shared, system default, displays, then space by space its default followed by its
// displays. Requested displays are sorted, so {d3, d1} comes out as d1, d3. With all set, each
// scope adds the displays it already has an entry for: d2 appears in the display scope but in
// neither space, and SPACE-B gets just the requested d3.
TEST(WallpaperStoreScopes, TargetsFollowTheFixedOrder) {
    const struct {
        const char* name;
        plist::Dictionary store;
        std::vector<std::string> displays;
        bool all;
        std::vector<Path> expected;
    } cases[] = {
        {"one display, two spaces",
         storeWithSpaces(),
         {d1},
         false,
         {{"Displays", d1}, {"Spaces", "SPACE-A", "Displays", d1}, {"Spaces", "SPACE-B", "Displays", d1}}},
        {"displays without entries are targeted too",
         storeWithSpaces(),
         {d3, d1},
         false,
         {{"Displays", d1},
          {"Displays", d3},
          {"Spaces", "SPACE-A", "Displays", d1},
          {"Spaces", "SPACE-A", "Displays", d3},
          {"Spaces", "SPACE-B", "Displays", d1},
          {"Spaces", "SPACE-B", "Displays", d3}}},
        {"all covers shared scopes, space defaults and every known display",
         storeWithSpaces(),
         {d3},
         true,
         {{"AllSpacesAndDisplays"},
          {"SystemDefault"},
          {"Displays", d1},
          {"Displays", d2},
          {"Displays", d3},
          {"Spaces", "SPACE-A", "Default"},
          {"Spaces", "SPACE-A", "Displays", d1},
          {"Spaces", "SPACE-A", "Displays", d3},
          {"Spaces", "SPACE-B", "Default"},
          {"Spaces", "SPACE-B", "Displays", d3}}},
        {"values of another kind count as empty",
         plist::Dictionary{{"Displays", "x"}, {"Spaces", plist::Array{}}},
         {d2},
         true,
         {{"AllSpacesAndDisplays"}, {"SystemDefault"}, {"Displays", d2}}},
        {"no displays and not all",
         storeWithSpaces(),
         {},
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WallpaperStoreScopes::targets(c.store, c.displays, c.all), c.expected);
    }
}

// Upper case sorts before lower case, and the accented letter comes last: B is 0x42, a is 0x61, b
// is 0x62 and the two-byte letter is U+00E9. A case-insensitive order would put a before B, and
// comparing its bytes as signed numbers would put the accented letter first. Here b and the
// accented letter come from the store, B and a from the request, and both sources are merged
// before sorting.
TEST(WallpaperStoreScopes, TargetDisplayKeysSortByCodePoint) {
    const plist::Dictionary store{{"Displays", plist::Dictionary{{"b", plist::Dictionary{}}, {"\xC3\xA9", plist::Dictionary{}}}}};
    EXPECT_EQ(WallpaperStoreScopes::targets(store, {"B", "a"}, true),
              (std::vector<Path>{{"AllSpacesAndDisplays"},
                                 {"SystemDefault"},
                                 {"Displays", "B"},
                                 {"Displays", "a"},
                                 {"Displays", "b"},
                                 {"Displays", "\xC3\xA9"}}));
}

// A value counts as an entry when it is a dictionary; the text default and the numeric display
// value in the last case add nothing.
TEST(WallpaperStoreScopes, EntryCountCountsTheEntriesAtEveryScope) {
    const struct {
        const char* name;
        plist::Dictionary store;
        std::size_t expected;
    } cases[] = {
        {"empty", {}, 0},
        // Shared, default, two displays, and in the spaces one default and one display entry.
        {"spaces", storeWithSpaces(), 6},
        {"values of another kind", plist::Dictionary{{"SystemDefault", "x"}, {"Displays", plist::Dictionary{{d1, 1}}}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WallpaperStoreScopes::entryCount(c.store), c.expected);
    }
}

// Refusal needs a shared entry with Desktop or Linked, whatever their values, and a requested
// display without a dictionary in the display scope. One such display is enough: d1 has an entry,
// yet {d1, d3} is refused for d3. An empty display list is refused as well unless all is set, even
// for an empty store.
TEST(WallpaperStoreScopes, ValidateRefusesOnlyASharedWallpaperWithoutADisplayEntry) {
    const auto shared = [](plist::Dictionary sharedEntry) {
        // d1's entry is an empty dictionary and still counts as its own entry, while d2's text
        // does not.
        return plist::Dictionary{{"AllSpacesAndDisplays", std::move(sharedEntry)},
                                 {"Displays", plist::Dictionary{{d1, plist::Dictionary{}}, {d2, "not an entry"}}}};
    };
    const struct {
        const char* name;
        plist::Dictionary store;
        std::vector<std::string> displays;
        bool all;
        bool valid;
    } cases[] = {
        {"all is never refused", shared(plist::Dictionary{{"Linked", 1}}), {}, true, true},
        {"no displays", plist::Dictionary{}, {}, false, false},
        {"shared without Desktop or Linked", shared(plist::Dictionary{{"Idle", 1}, {"Type", "idle"}}), {d3}, false, true},
        {"no shared entry", plist::Dictionary{}, {d3}, false, true},
        {"shared entry of another kind", plist::Dictionary{{"AllSpacesAndDisplays", "x"}}, {d3}, false, true},
        {"shared Desktop, display has its own entry", shared(plist::Dictionary{{"Desktop", 1}}), {d1}, false, true},
        {"shared Linked, one display lacks an entry", shared(plist::Dictionary{{"Linked", "x"}}), {d1, d3}, false, false},
        {"shared Desktop, display entry of another kind", shared(plist::Dictionary{{"Desktop", 1}}), {d2}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = WallpaperStoreScopes::validate(c.store, c.displays, c.all);
        EXPECT_EQ(result.ok(), c.valid);
        // Both reasons for refusal carry the same message, so callers can't tell an empty display
        // list from a shared wallpaper by it.
        if (!result.ok()) {
            EXPECT_EQ(result.error().message,
                      "系统仍使用共享壁纸配置，请先在系统设置中为目标显示器单独设置一次壁纸，再重试动态锁屏");
        }
    }
}

// The first dictionary found wins whole; entries are not merged. A space's default applies to
// displays within that space but not to the default itself, which goes on to the shared entry, and
// an unknown space such as T does the same. If nothing is found, the result is an empty
// dictionary.
TEST(WallpaperStoreScopes, InheritedPrefersSpaceDefaultThenSharedThenSystemDefault) {
    const plist::Dictionary spaceDefault{{"Type", "space"}};
    const plist::Dictionary shared{{"Type", "shared"}};
    const plist::Dictionary systemDefault{{"Type", "system"}};
    const plist::Dictionary full{{"AllSpacesAndDisplays", shared},
                                 {"SystemDefault", systemDefault},
                                 {"Spaces", plist::Dictionary{{"S", plist::Dictionary{{"Default", spaceDefault}}}}}};
    // The text in the shared place must be passed over like a missing entry, so that the system
    // default is reached.
    const plist::Dictionary withoutShared{{"AllSpacesAndDisplays", "x"}, {"SystemDefault", systemDefault}};
    const struct {
        const char* name;
        // Held by reference to avoid copies; the temporary in the last case lives as long as the
        // array, because it is bound during brace initialisation of an aggregate.
        const plist::Dictionary& store;
        Path path;
        plist::Dictionary expected;
    } cases[] = {
        {"display within a space", full, {"Spaces", "S", "Displays", d1}, spaceDefault},
        {"display scope skips space defaults", full, {"Displays", d1}, shared},
        {"space without a default", full, {"Spaces", "T", "Displays", d1}, shared},
        {"space default itself", full, {"Spaces", "S", "Default"}, shared},
        {"shared of another kind", withoutShared, {"Displays", d1}, systemDefault},
        {"nothing to inherit", plist::Dictionary{}, {"Displays", d1}, plist::Dictionary{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WallpaperStoreScopes::inherited(c.store, c.path), c.expected);
    }
}

}  // namespace
}  // namespace orvane::host
