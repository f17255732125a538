// The runtime probes over reflected host objects and the raw host-object factory.

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "AurivexExtension/RuntimeHelpers.h"
#include "AurivexExtension/WallpaperIDProbe.h"
#include "InProcessHome.h"
#include "platform/wallpaperkit/HostClassInfo.h"

namespace orvane::ext {
namespace {

namespace wk = platform::wallpaperkit;
using wk::property;
using wk::ReflectedValue;

// A value whose `levels`-th nested property is `leaf`.
ReflectedValue nested(ReflectedValue leaf, int levels, const char* label = "inner") {
    ReflectedValue value = std::move(leaf);
    // Each round puts the value so far one level deeper: with levels 0 the leaf itself comes back,
    // with 2 it is a property of a property.
    for (int i = 0; i < levels; ++i) value = ReflectedValue::structure("Level", {property(label, std::move(value))});
    return value;
}

// The second argument is the depth at which the search starts. From 0, a UUID is found in the
// value itself and down to level 7, while level 8 is past the limit.
TEST(SearchUUID, FindsAUuidUpToSevenLevelsDown) {
    const Uuid uuid = Uuid::random();
    EXPECT_EQ(searchUUID(ReflectedValue::uuid(uuid), 0), uuid);
    EXPECT_EQ(searchUUID(nested(ReflectedValue::uuid(uuid), 7), 0), uuid);
    EXPECT_EQ(searchUUID(nested(ReflectedValue::uuid(uuid), 8), 0), std::nullopt);
    EXPECT_EQ(searchUUID(ReflectedValue::string("no id"), 0), std::nullopt);
}

TEST(SearchUUID, TheEarlierPropertyWinsHoweverDeep) {
    const Uuid deep = Uuid::random();
    const Uuid shallow = Uuid::random();
    // The deep UUID lies five levels down, one for "first" and four for the wrappers, which is
    // within the limit of seven. The shallow one at level 1 still loses, so the search goes to the
    // bottom of one property before it looks at the next.
    const auto id = ReflectedValue::object(
        "WallpaperIDXPC", {property("first", nested(ReflectedValue::uuid(deep), 4)),
                           property("second", ReflectedValue::uuid(shallow))});
    EXPECT_EQ(searchUUID(id, 0), deep);
    const auto list = ReflectedValue::list({ReflectedValue::string("x"), ReflectedValue::uuid(shallow)});
    EXPECT_EQ(searchUUID(list, 0), shallow) << "list elements are searched in order";
}

TEST(MirrorFindProperty, LooksSixLevelsBelowFromDepthZero) {
    const auto mode = ReflectedValue::enumCase("PresentationMode", "locked");
    // The labelled property itself sits `levels` below the searched value.
    const auto at = [&](int levels) {
        // The holder already accounts for one level, hence levels - 1 wrappers. For at(6) there
        // are five wrappers, the holder is at level 5 and its labelled property at level 6, the
        // last one reached.
        return nested(ReflectedValue::structure("Holder", {property("presentationMode", mode)}), levels - 1);
    };
    EXPECT_EQ(mirrorFindProperty("presentationMode", at(1), 0), mode);
    EXPECT_EQ(mirrorFindProperty("presentationMode", at(6), 0), mode);
    EXPECT_EQ(mirrorFindProperty("presentationMode", at(7), 0), std::nullopt);
}

TEST(MirrorFindProperty, AMatchInsideAnEarlierPropertyBeatsAShallowerLaterOne) {
    // "state" is level 1, the structure S level 4 and its "mode" level 5, still in reach. The
    // result shows that labels of one level are not compared first: "state" is searched to the
    // bottom before the "mode" beside it is looked at.
    const auto value = ReflectedValue::object(
        "WallpaperUpdateRequestXPC",
        {property("state", nested(ReflectedValue::structure("S", {property("mode", ReflectedValue::string("deep"))}), 3)),
         property("mode", ReflectedValue::string("shallow"))});
    EXPECT_EQ(mirrorFindProperty("mode", value, 0), ReflectedValue::string("deep"));
    EXPECT_EQ(mirrorFindProperty("absent", value, 0), std::nullopt);
}

TEST(EnumCaseName, NamesCasesWithAndWithoutAssociatedValues) {
    EXPECT_EQ(enumCaseName(ReflectedValue::enumCase("Activity", "idle")), "idle");
    // The associated value is dropped and only the case name is left.
    EXPECT_EQ(enumCaseName(ReflectedValue::enumCase("Activity", "suspended",
                                                    {wk::unlabelled(ReflectedValue::string("reason"))})),
              "suspended");
    // A plain string counts as its own case name.
    EXPECT_EQ(enumCaseName(ReflectedValue::string("locked")), "locked");
}

// Class tables of a host framework with unusual layouts.
constexpr OrvaneIvarInfo kBox[] = {{"box", 16, 4, ORVANE_IVAR_UINT32}};
// The box takes bytes 16 to 19 of a 24-byte instance, away from offset 8, so the tests can tell
// which of the two places was written.
constexpr OrvaneClassInfo kWithBox = {"WallpaperRemoteContextXPC", 24, kBox, 1};
// Without a box the four-byte id goes to offset 8 and ends at 12, so size 12 just fits and size 11
// is one byte short.
constexpr OrvaneClassInfo kNoBox12 = {"WallpaperRemoteContextXPC", 12, nullptr, 0};
constexpr OrvaneClassInfo kNoBox11 = {"WallpaperRemoteContextXPC", 11, nullptr, 0};

// The lookup is shared by the whole process and keeps the bare pointer, so info must outlive it;
// the tables above are static. With null no class is found at all.
void installOnly(const OrvaneClassInfo* info) {
    installHostClassLookup([info](std::string_view name) -> std::optional<HostClass> {
        if (info && name == info->name) return HostClass(info);
        return std::nullopt;
    });
}

class RemoteContextFactory : public ::testing::Test {
protected:
    // The home must exist before anything logs, because the log's path is worked out from HOME at
    // first use.
    void SetUp() override { testing::inProcessHome(); }
    // Takes the test's lookup out again so that it does not reach the next test.
    void TearDown() override { installHostClassLookup(nullptr); }
};

TEST_F(RemoteContextFactory, WritesTheIdIntoTheBoxField) {
    installOnly(&kWithBox);
    auto instance = createRemoteContextXPC(0xCAFE);
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->readUInt32(16), 0xCAFEu);
    // Offset 8 stays zero, so the fallback place is not written in addition to the box.
    EXPECT_EQ(instance->readUInt32(8), 0u);
}

TEST_F(RemoteContextFactory, WithoutABoxTheIdGoesAtOffsetEightIfItFits) {
    installOnly(&kNoBox12);
    auto instance = createRemoteContextXPC(42);
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->readUInt32(8), 42u);

    installOnly(&kNoBox11);
    // All tests of the process write to one log, so its size is noted first and only the text
    // added after it is searched.
    const auto offset = testing::extensionLogSize();
    EXPECT_FALSE(createRemoteContextXPC(42));
    EXPECT_NE(testing::extensionLogText(offset).find("  ERROR: WallpaperRemoteContextXPC layout unexpected (offset 8, size 11)"),
              std::string::npos);
}

TEST_F(RemoteContextFactory, AMissingClassIsLogged) {
    installOnly(nullptr);
    const auto offset = testing::extensionLogSize();
    EXPECT_FALSE(createRemoteContextXPC(1));
    EXPECT_NE(testing::extensionLogText(offset).find("  ERROR: Could not create WallpaperRemoteContextXPC\n"),
              std::string::npos);
}

TEST_F(RemoteContextFactory, TheSelfCheckNamesMissingCriticalClassesInOrder) {
    // Finds each class except two. The lookup compares names only, so the order in the message
    // below comes from the self-check itself.
    installHostClassLookup([](std::string_view name) -> std::optional<HostClass> {
        // Static because the returned HostClass refers to this table after the lambda has
        // returned.
        static const OrvaneClassInfo info = {"any", 16, nullptr, 0};
        if (name == "WallpaperSnapshotXPC" || name == "WallpaperIDXPC") return std::nullopt;
        return HostClass(&info);
    });
    auto offset = testing::extensionLogSize();
    verifyRuntimeLayout();
    EXPECT_NE(testing::extensionLogText(offset).find("  [SelfCheck] UNSUPPORTED RUNTIME — missing: WallpaperSnapshotXPC, "
                                                     "WallpaperIDXPC. Rendering/snapshots may be degraded.\n"),
              std::string::npos);
    installHostClassLookup([](std::string_view) -> std::optional<HostClass> {
        static const OrvaneClassInfo info = {"any", 16, nullptr, 0};
        // One table named "any" answers for each class and the check still passes, so here being
        // found is what counts, not the table's own name.
        return HostClass(&info);
    });
    offset = testing::extensionLogSize();
    verifyRuntimeLayout();
    EXPECT_NE(testing::extensionLogText(offset).find("  [SelfCheck] Runtime layout OK — all 5 critical classes present\n"),
              std::string::npos);
}

}  // namespace
}  // namespace orvane::ext
