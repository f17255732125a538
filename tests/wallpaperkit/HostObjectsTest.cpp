/*
 * Checks the reflected values built for requests to a wallpaper extension, and the reading of a
 * context id out of an instance that comes back. The builders turn plain choices, destinations and
 * modes into nested objects, which the tests walk by property label or by position. The last test
 * goes the other way, from a raw instance through its reflection to a number.
 */
#include "platform/wallpaperkit/HostObjects.h"

#include <gtest/gtest.h>

#include "platform/wallpaperkit/RawInstance.h"
#include "platform/wallpaperkit/WallpaperKitFramework.h"

namespace orvane::platform::wallpaperkit::host {
namespace {

// Returns a copy of the first property with this label, or nothing. The callback returns true to
// go on and false to stop; a property without a label never equals the text and is passed over.
std::optional<ReflectedValue> labelled(const ReflectedValue& value, std::string_view label) {
    std::optional<ReflectedValue> found;
    value.forEachStoredProperty([&](const std::optional<std::string>& l, const ReflectedValue& v) {
        if (l != label) return true;
        found = v;
        return false;
    });
    return found;
}

TEST(HostObjects, TheCreationRequestCarriesTheChoiceFirst) {
    const auto choice = extensionChoice("com.quorlane.orvane.wallpaperhost.extension",
                                        "5D1A2B3C-0000-4000-8000-000000000001", {Url::fileUrl("/v/video.mp4")});
    const auto request = creationRequest(choice, Destination{{1512, 982}, 2.0, 3u}, true, Url::fileUrl("/cache"));

    const auto properties = request.storedProperties();
    // Stops the test here because front() on an empty list is undefined.
    ASSERT_FALSE(properties.empty());
    // Whatever its label, the first property leads to the descriptor and its configuration.
    const auto descriptor = labelled(properties.front().value, "descriptor");
    ASSERT_TRUE(descriptor.has_value());
    const auto configuration = labelled(*descriptor, "configuration");
    ASSERT_TRUE(configuration.has_value());
    ASSERT_NE(configuration->asData(), nullptr);
    // The configuration is the identifier's characters as plain bytes, with no terminator or
    // wrapping, so the two compare equal directly.
    EXPECT_EQ(std::string(configuration->asData()->begin(), configuration->asData()->end()), choice.identifier);

    const auto destination = labelled(request, "destination");
    ASSERT_TRUE(destination.has_value());
    EXPECT_EQ(labelled(*destination, "directDisplayID"), ReflectedValue::uint32(3));
    EXPECT_EQ(labelled(*destination, "size"), ReflectedValue::size(1512, 982));
    EXPECT_EQ(labelled(request, "isPreview"), ReflectedValue::boolean(true));
    EXPECT_EQ(labelled(request, "cacheDirectory"), ReflectedValue::url(Url{"file:///cache"}));

    const auto withoutDisplay = creationRequest(choice, Destination{}, false, std::nullopt);
    // The destination itself is still there, which the inner dereference relies on. A missing
    // display id or cache directory leaves its property out instead of storing a null.
    EXPECT_EQ(labelled(*labelled(withoutDisplay, "destination"), "directDisplayID"), std::nullopt);
    EXPECT_EQ(labelled(withoutDisplay, "cacheDirectory"), std::nullopt);
}

TEST(HostObjects, ChoiceObjectsNameTheirIdentifierInTheirDescription) {
    const auto first = extensionChoice("p", "AAA");
    const auto second = extensionChoice("p", "BBB");
    // Both forms must show the identifier in quotes after its label, since the text is searched
    // for exactly that.
    for (const auto& value : {choiceID(first), choiceRequest(first)})
        EXPECT_NE(value.description().find("identifier: \"AAA\""), std::string::npos) << value.description();
    const auto both = choiceIDs({first, second});
    ASSERT_EQ(both.storedProperties().size(), 2u);
    // Index 1 must be the second choice, so the list keeps the order it was given.
    EXPECT_NE(both.storedProperties()[1].value.description().find("identifier: \"BBB\""), std::string::npos);
}

TEST(HostObjects, UpdateRequestsCarryTheirModesAsCases) {
    const auto request = updateRequest("locked", "active");
    const auto mode = labelled(request, "presentationMode");
    ASSERT_TRUE(mode.has_value());
    // A mode passed as text has to become an enum case, not a string value; its description is
    // then the bare case name, without quotes.
    ASSERT_NE(mode->asEnumCase(), nullptr);
    EXPECT_EQ(mode->description(), "locked");
    EXPECT_EQ(labelled(request, "activityState")->asEnumCase()->caseName, "active");
}

TEST(HostObjects, TheContextIdIsReadFromTheExtensionsInstance) {
    auto framework = WallpaperKitFramework::load(ORVANE_WALLPAPERKIT_LIBRARY);
    ASSERT_TRUE(framework.ok());
    auto hostClass = framework->lookUpClass("WallpaperRemoteContextXPC");
    ASSERT_TRUE(hostClass.has_value());
    auto instance = RawInstance::create(*hostClass);
    // The test on the instance comes first, so a failed creation ends the test before the pointer
    // is used.
    ASSERT_TRUE(instance && instance->writeUInt32(*hostClass->ivarOffset("box"), 4242));
    // 4242 is written as raw bytes at the offset of "box", reflected as an unsigned property, and
    // read back from there.
    EXPECT_EQ(remoteContextId(instance->reflect()), 4242u);
    // Another kind of object, or null, gives no id at all, so a caller can tell this from an id of
    // zero.
    EXPECT_EQ(remoteContextId(wallpaperID(Uuid::random())), std::nullopt);
    EXPECT_EQ(remoteContextId(ReflectedValue::null()), std::nullopt);
}

}  // namespace
}  // namespace orvane::platform::wallpaperkit::host
