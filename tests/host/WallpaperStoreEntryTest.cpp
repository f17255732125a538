/*
 * Checks how one store entry is given the extension's wallpaper, how such an entry is recognised
 * later, and how the edit is undone. Restoring compares three states: the entry before the edit,
 * the entry the edit wrote, and the entry as it is now. An untouched entry goes back as a whole,
 * while one that others have changed gives up only what the edit put there. Small helpers build
 * variants of an entry, and expectRestored runs each restore through all its forms.
 */
#include "host/store/WallpaperStoreEntry.h"

#include <gtest/gtest.h>

#include "common/BinaryPlist.h"
#include "tests/host/StoreFixtures.h"

namespace orvane::host {
namespace {

using namespace fixtures;

// After a failure the expectation is recorded and an empty entry returned, so the calling test
// goes on.
plist::Dictionary applied(const plist::Dictionary& base) {
    auto written = WallpaperStoreEntry::applying(kVideo, kVideoURL, base);
    EXPECT_TRUE(written.ok()) << written.error().message;
    return written.ok() ? *written : plist::Dictionary{};
}

// Takes the entry by value, so calls can be nested and the entry passed in stays as it was for
// other rows.
plist::Dictionary with(plist::Dictionary entry, std::string key, plist::Value value) {
    entry.set(std::move(key), std::move(value));
    return entry;
}

plist::Dictionary without(plist::Dictionary entry, std::string_view key) {
    entry.erase(key);
    return entry;
}

// `restoring` on the entry and what the in-place forms, reading or taking `before`, make of
// it: the same entry, and an outcome that says whether it changed or goes.
void expectRestored(const plist::Dictionary& current, const plist::Dictionary* before, const plist::Dictionary& after,
                    const std::optional<plist::Dictionary>& expected) {
    // No value means the entry should go altogether, which is different from an empty entry.
    EXPECT_EQ(WallpaperStoreEntry::restoring(current, before, after), expected);
    using WallpaperStoreEntry::Restoration;
    // The expected outcome follows from the expected entry: with none it is removed, with one
    // equal to the current entry it is unchanged, otherwise it is changed.
    const Restoration outcome = !expected            ? Restoration::removed
                                : *expected == current ? Restoration::unchanged
                                                       : Restoration::changed;
    // This form reads `before` through the pointer; the one below is handed a copy it may take
    // apart, so the caller's entry stays whole for later rows.
    auto read = current;
    EXPECT_EQ(WallpaperStoreEntry::restoreInPlace(read, before, after), outcome);
    auto taken = current;
    auto beforeCopy = before ? std::optional<plist::Dictionary>(*before) : std::nullopt;
    EXPECT_EQ(WallpaperStoreEntry::restoreInPlace(taken, std::move(beforeCopy), after), outcome);
    // A removed entry is left for the caller to remove.
    const plist::Dictionary& result = expected ? *expected : current;
    EXPECT_EQ(read, result);
    EXPECT_EQ(taken, result);
}

TEST(WallpaperStoreEntry, ApplyingWritesTheWholeExtensionSurface) {
    const auto entry = applied({});
    // An entry that starts empty gains the surface and nothing else, so no "Type" is added to it.
    ASSERT_EQ(entry.size(), 1u);
    const plist::Dictionary* surface = entry.find("Desktop")->dictionary();
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->size(), 3u);
    ASSERT_NE(surface->find("LastSet")->date(), nullptr);
    // Both dates hold the same moment.
    EXPECT_EQ(*surface->find("LastSet")->date(), *surface->find("LastUse")->date());

    const plist::Dictionary& content = *surface->find("Content")->dictionary();
    ASSERT_EQ(content.size(), 3u);
    EXPECT_EQ(*content.find("Shuffle")->string(), "$null");
    const plist::Data& options = *content.find("EncodedOptionValues")->data();
    // The options are a binary property list nested as data inside the entry, so they are decoded
    // before being compared.
    auto decoded = plist::readBinary(options);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, plist::Value(plist::Dictionary{{"values", plist::Dictionary{}}}));

    const plist::Dictionary expectedChoice{
        {"Provider", "com.quorlane.orvane.wallpaperhost.extension"},
        {"Configuration", bytes(kVideo)},
        {"Files", plist::Array{plist::Dictionary{{"relative", kVideoURL}}}},
    };
    EXPECT_EQ(*content.find("Choices"), plist::Value(plist::Array{expectedChoice}));
    EXPECT_EQ(WallpaperStoreEntry::ownedSurfaceName(entry), "Desktop");
}

TEST(WallpaperStoreEntry, ApplyingChoosesTheSurfaceByType) {
    // Carries all three surfaces and an unrelated key, so the comparison without "Linked" shows
    // that the edit leaves everything else alone.
    const auto linkedBase = plist::Dictionary{{"Type", "linked"},
                                              {"Linked", systemSurface("old")},
                                              {"Desktop", systemSurface("desk")},
                                              {"Idle", systemSurface("idle")},
                                              {"Extra", 7}};
    const auto linked = applied(linkedBase);
    EXPECT_EQ(*linked.find("Type")->string(), "linked");
    EXPECT_EQ(WallpaperStoreEntry::ownedSurfaceName(linked), "Linked");
    EXPECT_EQ(without(linked, "Linked"), without(linkedBase, "Linked"));

    // An idle entry is the case where the edit also rewrites the type: "idle" becomes
    // "individual", a desktop surface is added, and the idle surface stays.
    const auto idleBase = plist::Dictionary{{"Type", "idle"}, {"Idle", systemSurface("idle")}};
    const auto idle = applied(idleBase);
    EXPECT_EQ(*idle.find("Type")->string(), "individual");
    EXPECT_EQ(WallpaperStoreEntry::ownedSurfaceName(idle), "Desktop");
    EXPECT_EQ(*idle.find("Idle"), plist::Value(systemSurface("idle")));

    // The type is compared exactly: anything but "linked" gets a desktop surface.
    for (const char* type : {"Linked", "individual", ""}) {
        SCOPED_TRACE(type);
        const auto other = applied(plist::Dictionary{{"Type", type}, {"Linked", systemSurface("old")}});
        // The type is left as it was, even when it is empty or differs from "linked" only in case.
        EXPECT_EQ(*other.find("Type")->string(), type);
        EXPECT_EQ(WallpaperStoreEntry::ownedSurfaceName(other), "Desktop");
        EXPECT_EQ(*other.find("Linked"), plist::Value(systemSurface("old")));
    }
}

TEST(WallpaperStoreEntry, OwnershipLooksOnlyAtTheFirstChoiceOfTheSearchedSurfaces) {
    auto secondChoice = systemSurface("x");
    // The system's choice stays first and the extension's comes second, so this surface must not
    // count as owned.
    secondChoice.find("Content")->dictionary()->find("Choices")->array()->push_back(choice(WallpaperStoreEntry::provider, kVideo));
    // When two surfaces carry the extension, the search order decides: with both Idle and Linked
    // the answer is Idle. A value of an unexpected kind counts as not owned and is not an error.
    const struct {
        const char* name;
        plist::Dictionary entry;
        std::optional<std::string_view> owned;
    } cases[] = {
        {"none", entry("individual", "Desktop", systemSurface("x")), std::nullopt},
        {"desktop", entry("individual", "Desktop", extensionSurface()), "Desktop"},
        {"idle before linked",
         plist::Dictionary{{"Linked", extensionSurface()}, {"Idle", extensionSurface()}}, "Idle"},
        {"linked", plist::Dictionary{{"Desktop", systemSurface("x")}, {"Linked", extensionSurface()}}, "Linked"},
        {"only a second choice", plist::Dictionary{{"Desktop", secondChoice}}, std::nullopt},
        {"surface of another kind", plist::Dictionary{{"Desktop", "x"}}, std::nullopt},
        {"choices of another kind",
         plist::Dictionary{{"Desktop", plist::Dictionary{{"Content", plist::Dictionary{{"Choices", "x"}}}}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WallpaperStoreEntry::ownedSurfaceName(c.entry), c.owned);
    }
}

TEST(WallpaperStoreEntry, OwnsComparesOnlyTheChoicesOfTheOwnedSurface) {
    const auto written = applied(entry("individual", "Desktop", systemSurface("beach")));
    // Differs from the written entry in a date of the owned surface and in a whole further
    // surface, and must still count as owned, because neither touches the choices.
    auto datesChanged = written;
    datesChanged.find("Desktop")->dictionary()->set("LastUse", plist::Date{999});
    datesChanged.set("Idle", systemSurface("other"));
    // Keeps the provider and changes only the video in the configuration, which is enough to lose
    // ownership.
    auto otherVideo = written;
    (*otherVideo.find("Desktop")->dictionary()->find("Content")->dictionary()->find("Choices")->array())[0]
        .dictionary()
        ->set("Configuration", bytes("0D1C2B3A-4F5E-4A6B-8C7D-9E0F1A2B3C4D"));

    EXPECT_TRUE(WallpaperStoreEntry::owns(written, written));
    EXPECT_TRUE(WallpaperStoreEntry::owns(datesChanged, written));
    EXPECT_FALSE(WallpaperStoreEntry::owns(otherVideo, written));
    EXPECT_FALSE(WallpaperStoreEntry::owns(with(written, "Desktop", systemSurface("user")), written));
    EXPECT_FALSE(WallpaperStoreEntry::owns(without(written, "Desktop"), written));
    // Nothing is owned by an entry that this system did not write.
    const auto foreign = entry("individual", "Desktop", systemSurface("beach"));
    EXPECT_FALSE(WallpaperStoreEntry::owns(foreign, foreign));
}

TEST(WallpaperStoreEntry, RestoringKeepsWhatOthersChangedSinceTheEdit) {
    const auto before = plist::Dictionary{{"Type", "individual"},
                                          {"Desktop", systemSurface("beach")},
                                          {"Idle", systemSurface("river")}};
    // The edit replaces "Desktop" alone; type and idle surface stay equal to `before`.
    const auto after = applied(before);
    const auto idleBefore = plist::Dictionary{{"Type", "idle"}, {"Desktop", systemSurface("beach")}};
    // Here the edit also turned the type from "idle" into "individual", so restoring has a type to
    // put back as well.
    const auto idleAfter = applied(idleBefore);
    // Stands for an entry the edit created, so its rows have no `before`.
    const auto created = applied(plist::Dictionary{{"Type", "individual"}, {"Desktop", systemSurface("shared")}});

    auto ownedLastUse = after;
    ownedLastUse.find("Desktop")->dictionary()->set("LastUse", plist::Date{999});
    // Unlike the dates of the owned surface, a date elsewhere does count as a change. The entry is
    // then not swapped for `before` as a whole: "Idle" keeps its 555 and only "Desktop" returns to
    // "beach".
    const auto otherLastUse = with(after, "Idle", systemSurface("river", 555));

    const struct {
        const char* name;
        plist::Dictionary current;
        // Null when the edit created the entry. Untouched, such an entry is removed; once
        // something else in it has changed, it stays as it is.
        const plist::Dictionary* before;
        const plist::Dictionary& after;
        // The type goes back only while it still has the value the edit wrote. A current
        // "individual" returns to "idle", whereas "linked", set since, stays; "Desktop" returns to
        // "beach" in both rows, and "Extra" is kept.
        std::optional<plist::Dictionary> expected;
    } cases[] = {
        {"untouched goes back to before", after, &before, after, before},
        {"dates of the owned surface do not count", ownedLastUse, &before, after, before},
        {"user set another desktop picture", with(after, "Desktop", systemSurface("user")), &before, after,
         with(after, "Desktop", systemSurface("user"))},
        {"owned surface removed since", without(after, "Desktop"), &before, after, without(after, "Desktop")},
        {"only LastUse of another surface changed", otherLastUse, &before, after,
         with(otherLastUse, "Desktop", systemSurface("beach"))},
        {"created entry untouched is removed", created, nullptr, created, std::nullopt},
        {"created entry changed since stays", with(created, "Idle", systemSurface("river")), nullptr, created,
         with(created, "Idle", systemSurface("river"))},
        {"type the edit changed goes back", with(idleAfter, "Extra", 1), &idleBefore, idleAfter,
         with(with(with(idleAfter, "Extra", 1), "Type", "idle"), "Desktop", systemSurface("beach"))},
        {"type changed since stays", with(with(idleAfter, "Type", "linked"), "Extra", 1), &idleBefore, idleAfter,
         with(with(with(idleAfter, "Type", "linked"), "Extra", 1), "Desktop", systemSurface("beach"))},
        {"before that is the entry itself", after, &after, after, after},
        {"surface put back as it is", with(after, "Extra", 1), &after, after, with(after, "Extra", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRestored(c.current, c.before, c.after, c.expected);
    }

    // A type the edit introduced is removed again when before had none.
    const auto typeless = plist::Dictionary{{"Desktop", systemSurface("beach")}};
    // The type is set by hand because applying adds none to an entry without one. The further key
    // in the current entry rules out a plain return to `before`, so the type has to be dropped on
    // its own.
    auto typelessAfter = with(applied(typeless), "Type", "individual");
    expectRestored(with(typelessAfter, "Extra", 1), &typeless, typelessAfter,
                   plist::Dictionary{{"Desktop", systemSurface("beach")}, {"Extra", 1}});
    // A surface before lacked is removed rather than left pointing at the staged video.
    const auto noDesktop = plist::Dictionary{{"Type", "individual"}, {"Idle", systemSurface("river")}};
    const auto noDesktopAfter = applied(noDesktop);
    expectRestored(with(noDesktopAfter, "Extra", 1), &noDesktop, noDesktopAfter,
                   plist::Dictionary{{"Type", "individual"}, {"Idle", systemSurface("river")}, {"Extra", 1}});
}

TEST(WallpaperStoreEntry, RestoringAnEarlierIdleEdit) {
    const auto before = plist::Dictionary{{"Type", "idle"},
                                          {"Desktop", systemSurface("beach")},
                                          {"Idle", systemSurface("river")}};
    // Built by hand with the extension in the idle surface, since applying writes to "Desktop" or
    // "Linked". Restoring must still undo entries of this form.
    const auto after = with(before, "Idle", extensionSurface());
    // Has no idle surface of its own, so its linked surface supplies the one to put back: "Idle"
    // becomes "mountain", while the type "individual", set since the edit, stays.
    const auto linkedBefore = plist::Dictionary{{"Type", "linked"}, {"Linked", systemSurface("mountain")}};
    const auto desktopChanged = with(after, "Desktop", systemSurface("user"));
    const struct {
        const char* name;
        plist::Dictionary current;
        // Without `before` there is no surface to put back, so a changed entry loses "Idle" and
        // keeps the rest, while an untouched one is removed.
        const plist::Dictionary* before;
        std::optional<plist::Dictionary> expected;
    } cases[] = {
        {"untouched goes back to before", after, &before, before},
        {"idle dates do not count", with(after, "Idle", with(extensionSurface(), "LastUse", plist::Date{1})), &before, before},
        {"untouched without before is removed", after, nullptr, std::nullopt},
        {"desktop changed: idle from before", desktopChanged, &before, with(desktopChanged, "Idle", systemSurface("river"))},
        {"type changed: idle from before's linked", with(after, "Type", "individual"), &linkedBefore,
         with(with(after, "Type", "individual"), "Idle", systemSurface("mountain"))},
        {"other key changed, no before: idle removed", with(after, "Extra", 1), nullptr,
         without(with(after, "Extra", 1), "Idle")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRestored(c.current, c.before, after, c.expected);
    }
}

TEST(WallpaperStoreEntry, EqualTreatsAbsentValues) {
    // Numbers compare by value across kinds, so the integer 1 equals the real 1.0, but the text
    // "1" equals neither. Two absent values are equal; an absent and a present one are not.
    const plist::Value one(1), oneReal(1.0), text("1");
    EXPECT_TRUE(WallpaperStoreEntry::equal(nullptr, nullptr));
    EXPECT_FALSE(WallpaperStoreEntry::equal(&one, nullptr));
    EXPECT_TRUE(WallpaperStoreEntry::equal(&one, &oneReal));
    EXPECT_FALSE(WallpaperStoreEntry::equal(&one, &text));
}

}  // namespace
}  // namespace orvane::host
