/*
 * Tests the search for video ids that a store or journal still refers to, and the choice of an id
 * that may be written without hitting a protected one. Both work with upper-case UUID text, so ids
 * found by the search can be compared directly with the slot chosen.
 */
#include "host/store/WallpaperVideoReferences.h"

#include <gtest/gtest.h>

#include "common/Uuid.h"
#include "tests/host/StoreFixtures.h"

namespace orvane::host {
namespace {

using namespace fixtures;
using Ids = std::set<std::string>;
const std::string kProvider(WallpaperStoreEntry::provider);

TEST(WallpaperVideoReferences, IdsFindsExtensionChoicesHoldingUuidText) {
    const std::string lower = "0d1c2b3a-4f5e-4a6b-8c7d-9e0f1a2b3c4d";
    const std::string upper = "0D1C2B3A-4F5E-4A6B-8C7D-9E0F1A2B3C4D";
    // The inner choice would be a valid reference by itself; only the outer id is expected,
    // because the search stops at a match.
    auto nestedInReference = choice(kProvider, kVideo);
    nestedInReference.set("Inner", choice(kProvider, upper));
    // Provider and configuration must both fit. The terminator case appends a real NUL character,
    // so the text is one character too long to be a UUID.
    const struct {
        const char* name;
        plist::Value value;
        Ids expected;
    } cases[] = {
        {"choice of the extension", choice(kProvider, kVideo), {std::string(kVideo)}},
        {"lower-case text is upper-cased", choice(kProvider, lower), {upper}},
        {"not UUID text", choice(kProvider, "abc"), {}},
        {"another provider", choice("com.apple.wallpaper.choice.image", kVideo), {}},
        {"configuration as a string",
         plist::Dictionary{{"Provider", kProvider}, {"Configuration", std::string(kVideo)}}, {}},
        {"UUID text with a terminator", choice(kProvider, std::string(kVideo) + std::string(1, '\0')), {}},
        {"a reference is not searched further", nestedInReference, {std::string(kVideo)}},
        {"whole store, every level", storeWithSpaces(), {}},
        {"records and lists of stores",
         plist::Array{plist::Dictionary{{"path", plist::Array{"Displays"}}, {"after", entry("individual", "Desktop", extensionSurface())},
                                        {"before", entry("individual", "Desktop", extensionSurface(upper))}},
                      plist::Array{plist::Array{choice(kProvider, lower)}}, "text", 5},
         {std::string(kVideo), upper}},
        {"leaf value", "text", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WallpaperVideoReferences::ids(c.value), c.expected);
    }

    // The fixture alone gives no ids, so the single one expected must come from the entry added
    // deep inside SPACE-B.
    auto store = storeWithSpaces();
    store.find("Spaces")->dictionary()->find("SPACE-B")->dictionary()->find("Displays")->dictionary()->set(
        "X", entry("linked", "Linked", extensionSurface(lower)));
    EXPECT_EQ(WallpaperVideoReferences::ids(store), (Ids{upper}));
}

TEST(WallpaperVideoReferences, WritableSlotAvoidsProtectedIds) {
    const std::string lower = "0d1c2b3a-4f5e-4a6b-8c7d-9e0f1a2b3c4d";
    const std::string upper = "0D1C2B3A-4F5E-4A6B-8C7D-9E0F1A2B3C4D";
    // A free id is kept and merely upper-cased.
    EXPECT_EQ(WallpaperVideoReferences::writableSlot(lower, {}), upper);
    EXPECT_EQ(WallpaperVideoReferences::writableSlot(lower, {std::string(kVideo)}), upper);

    // Lower-case input still collides with the protected upper-case id, so the comparison must
    // follow the case change. The replacement has to be a UUID already in its upper-case form,
    // which parsing and printing it again confirms.
    const auto fresh = WallpaperVideoReferences::writableSlot(lower, {upper});
    EXPECT_NE(fresh, upper);
    const auto parsed = Uuid::parse(fresh);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->upperText(), fresh);
}

}  // namespace
}  // namespace orvane::host
