/*
 * Checks the loading of the wallpaper framework library, the look-up of its host classes, and the
 * raw instances built from them. Most tests take the same path: load the library from the staged
 * path, look a class up by name, create an instance from it, write at an offset the class reports,
 * and compare what the instance reflects. The remaining tests use hand-built class records, bad
 * paths or environment variables to pin the refusals. The environment matters to the results,
 * since one variable hides classes and another chooses the library.
 */
#include "platform/wallpaperkit/WallpaperKitFramework.h"

#include <gtest/gtest.h>

#include "platform/wallpaperkit/RawInstance.h"
#include "platform/wallpaperkit/WallpaperProtocols.h"
#include "tests/fixtures/ScopedEnvironment.h"

namespace orvane::platform::wallpaperkit {
namespace {

// EXPECT is used because gtest's ASSERT macros return without a value and so don't compile in a
// function that returns one.
WallpaperKitFramework loadStaged() {
    auto framework = WallpaperKitFramework::load(ORVANE_WALLPAPERKIT_LIBRARY);
    EXPECT_TRUE(framework.ok()) << (framework.ok() ? "" : framework.error().message);
    return std::move(framework).value();
}

TEST(WallpaperKitFramework, IsStagedWhereThePlatformKeepsIt) {
    EXPECT_EQ(std::string(ORVANE_WALLPAPERKIT_LIBRARY),
              std::string(ORVANE_STAGE_DIR) + "/platform/lib/WallpaperExtensionKit.framework/WallpaperExtensionKit");
}

TEST(WallpaperKitFramework, ExportsEveryHostClassByName) {
    const auto framework = loadStaged();
    for (auto name : hostClassNames()) {
        auto hostClass = framework.lookUpClass(name);
        ASSERT_TRUE(hostClass.has_value()) << name;
        EXPECT_EQ(hostClass->name(), name);
        EXPECT_GE(hostClass->instanceSize(), 16u) << name;
    }
    // A name outside the host list gives an empty result, even a well-known one; so does the empty
    // name.
    EXPECT_FALSE(framework.lookUpClass("NSObject").has_value());
    EXPECT_FALSE(framework.lookUpClass("").has_value());
}

TEST(WallpaperKitFramework, RemoteContextHoldsItsIdInTheBox) {
    const auto framework = loadStaged();
    auto context = framework.lookUpClass("WallpaperRemoteContextXPC");
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->ivarOffset("box"), 8);
    EXPECT_EQ(context->ivarOffset("contextId"), std::nullopt);
    // The id is four bytes at offset 8, so it ends at 8 + 4 = 12, the smallest size that holds it.
    EXPECT_GE(context->instanceSize(), 12u);

    auto instance = RawInstance::create(*context);
    ASSERT_TRUE(instance.has_value());
    EXPECT_EQ(instance->size(), context->instanceSize());
    ASSERT_TRUE(instance->writeUInt32(*context->ivarOffset("box"), 0xC0FFEEu));
    EXPECT_EQ(instance->reflect(), ReflectedValue::object("WallpaperRemoteContextXPC",
                                                          {property("box", ReflectedValue::uint32(0xC0FFEEu))}));

    auto snapshot = framework.lookUpClass("WallpaperSnapshotXPC");
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_GE(snapshot->instanceSize(), 16u);
}

TEST(WallpaperKitFramework, HidesTheClassesItIsToldTo) {
    const auto framework = loadStaged();
    // The variable is set after the load, so look-ups have to honour its current value. The list
    // mixes ", " and "," on purpose: a space after a comma must not become part of a class name.
    const test::ScopedEnvironment hidden(ORVANE_HIDE_CLASSES_VARIABLE, "WallpaperSnapshotXPC, AuditTokenXPC,WallpaperIDXPC");
    std::vector<std::string> missing;
    for (auto name : hostClassNames()) {
        if (!framework.lookUpClass(name)) missing.emplace_back(name);
    }
    // The expected order follows hostClassNames(), which drives the loop, and not the order in the
    // variable.
    EXPECT_EQ(missing, (std::vector<std::string>{"WallpaperIDXPC", "WallpaperSnapshotXPC", "AuditTokenXPC"}));
}

TEST(WallpaperKitFramework, LoadFailureCarriesTheLoadersText) {
    auto missing = WallpaperKitFramework::load("/nonexistent/WallpaperExtensionKit.framework/WallpaperExtensionKit");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("/nonexistent/WallpaperExtensionKit.framework"), std::string::npos)
        << missing.error().message;

    // A library without the class look-up is not the framework.
    auto wrong = WallpaperKitFramework::load("libm.so.6");
    EXPECT_FALSE(wrong.ok());
}

TEST(WallpaperKitFramework, LoadsFromThePlatformSetting) {
    test::ScopedEnvironment setting("ORVANE_WALLPAPERKIT", ORVANE_WALLPAPERKIT_LIBRARY);
    auto framework = WallpaperKitFramework::loadDefault();
    ASSERT_TRUE(framework.ok()) << framework.error().message;
    EXPECT_TRUE(framework->lookUpClass("WallpaperRemoteContextXPC").has_value());

    // The second call must read the setting again; a result kept from the first successful load
    // would make this pass wrongly.
    setting.set("ORVANE_WALLPAPERKIT", "/nonexistent/WallpaperExtensionKit");
    EXPECT_FALSE(WallpaperKitFramework::loadDefault().ok());
}

// Reflects as a fixed string, so a test can tell that the instance asked the stored reference for
// its value.
class FixedReference : public InstanceReference {
public:
    ReflectedValue reflect() const override { return ReflectedValue::string("surface"); }
};

TEST(RawInstance, WritesOnlyInsideTheInstanceAfterItsHeader) {
    // A class without a "box" and 12 bytes: the id fits at offset 8, and not with 11 bytes.
    const OrvaneClassInfo twelve{"WallpaperRemoteContextXPC", 12, nullptr, 0};
    // HostClass is given the address of these records, so they are declared before the instances
    // that use them and outlive them.
    const OrvaneClassInfo eleven{"WallpaperRemoteContextXPC", 11, nullptr, 0};
    const OrvaneClassInfo tiny{"Tiny", 4, nullptr, 0};
    auto fits = RawInstance::create(HostClass(&twelve));
    ASSERT_TRUE(fits.has_value());
    EXPECT_TRUE(fits->writeUInt32(8, 1));
    EXPECT_EQ(fits->readUInt32(8), 1u);
    // Four bytes from offset 9 end at 13, one past the 12-byte instance.
    EXPECT_FALSE(fits->writeUInt32(9, 1));
    EXPECT_FALSE(fits->writeUInt32(0, 1)) << "the header is the runtime's";
    EXPECT_FALSE(fits->writeUInt32(-4, 1));
    auto tooSmall = RawInstance::create(HostClass(&eleven));
    ASSERT_TRUE(tooSmall.has_value());
    // Creation succeeds with 11 bytes, but the write would end at 12, so the bounds check belongs
    // to each write and not to creation alone.
    EXPECT_FALSE(tooSmall->writeUInt32(8, 1));
    // Four bytes can't hold the header that precedes offset 8, so no instance is made.
    EXPECT_FALSE(RawInstance::create(HostClass(&tiny)).has_value());
}

TEST(RawInstance, ReflectsOnlyReferencesItRetains) {
    const auto framework = loadStaged();
    auto snapshotClass = framework.lookUpClass("WallpaperSnapshotXPC");
    ASSERT_TRUE(snapshotClass.has_value());
    auto instance = RawInstance::create(*snapshotClass);
    ASSERT_TRUE(instance.has_value());
    // The property is present before anything is stored, with a null value.
    EXPECT_EQ(instance->reflect().asObject()->properties.at(0).value, ReflectedValue::null());

    auto reference = std::make_shared<FixedReference>();
    // Taken before the move below, which empties the local pointer. From then on a live object can
    // only be owned by the instance, so the expired() check proves retention.
    std::weak_ptr<FixedReference> watch = reference;
    ASSERT_TRUE(instance->storeReference(8, std::move(reference)));
    EXPECT_EQ(instance->reflect(),
              ReflectedValue::object("WallpaperSnapshotXPC", {property("surface", ReflectedValue::string("surface"))}));
    EXPECT_FALSE(watch.expired()) << "the instance retains what it holds";

    // A pointer written as bytes is not followed.
    instance->writeUInt32(8, 0x1234);
    // The write replaced four bytes of the stored pointer, so the slot no longer matches the
    // retained object and must read as null.
    EXPECT_EQ(instance->reflect().asObject()->properties.at(0).value, ReflectedValue::null());
}

}  // namespace
}  // namespace orvane::platform::wallpaperkit
