// The picker model's property-list encoding and its keyed archive, read back by Python's
// plistlib alone.

#include "AurivexExtension/PickerModelShims.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AurivexExtension/SettingsProvider.h"
#include "PickerFixture.h"
#include "tests/extension_service/InProcessHome.h"
#include "tests/fixtures/KeyedArchiveReader.h"

namespace orvane::ext {
namespace {

using nlohmann::json;
using plist::Array;
using plist::Dictionary;
using testing::kProvider;
using testing::kVideos;
using testing::record;

using testing::kA;
using testing::kB;
using testing::kC;

// Checks the picker model's property-list form in two ways. The first tests compare the tree from
// propertyListTree with dictionaries built by hand, and the last one archives a ShimViewModelsXPC
// and compares what plistlib reads from it with expected JSON. The JSON helpers spell that
// expected side out from literals and the fixture's ids, so the encoder is never checked against
// its own output. Between them, one test hands the shim a coder of another kind and looks for the
// report in the extension's log.
Dictionary empty() { return Dictionary{}; }

// Only the id and the name are set, so the other values a test expects of this group are the
// model's defaults: no items, disposability none and sort order 0.
SettingsGroup bareGroup() {
    SettingsGroup group;
    group.id = GroupID{"g"};
    group.localizedName = "G";
    return group;
}

TEST(PickerModelTree, AbsentOptionalsLeaveNoKeyAndEmptyListsStay) {
    // An absent page leaves no key at all, so a model with neither page encodes to an empty
    // dictionary.
    EXPECT_TRUE(propertyListTree(SettingsViewModels{}).empty()) << "both pages absent";

    SettingsViewModel page;
    page.groups.push_back(bareGroup());
    SettingsViewModels models;
    models.screenSaver = page;
    // The whole tree is compared, so an extra key, such as one for the absent desktop page, fails
    // the test just as a missing one does. An enum case without a payload becomes a dictionary
    // with the case's name as its one key and an empty dictionary under it.
    const Dictionary expected{
        {"screenSaver",
         Dictionary{{"groups", Array{Dictionary{{"id", Dictionary{{"id", "g"}}},
                                                {"items", Array{}},
                                                {"localizedName", "G"},
                                                {"disposability", Dictionary{{"none", empty()}}},
                                                {"sortOrder", 0}}}},
                    {"refreshPolicy", Dictionary{{"default", empty()}}},
                    {"isModificationDisabled", false}}}};
    EXPECT_EQ(plist::Value(propertyListTree(models)), plist::Value(expected));
}

TEST(PickerModelTree, ThumbnailCasesCarryTheirPayloadKeys) {
    SettingsItem item;
    item.id.id = "A";
    // The item and its choice get different thumbnail cases, so mixing up the two fields would
    // show, and both payload shapes are covered.
    item.thumbnail = Thumbnail::customButton(CustomButton::shuffleColorsButton);
    item.choice.thumbnail = Thumbnail::image("file:///t.jpg");
    // One option with nothing set. It must still take its place in the list, as an empty
    // dictionary.
    item.choice.options = {WallpaperOption{}};
    SettingsGroup group = bareGroup();
    group.items = {item};
    group.shouldHideItemLabels = false;
    SettingsViewModels models;
    models.desktop = SettingsViewModel{{group}, RefreshPolicy::default_, false};

    const Dictionary tree = propertyListTree(models);
    // These references point into the tree, which is why the tree is held in a local for the rest
    // of the test.
    const Dictionary& encodedGroup = *(*tree.find("desktop")->dictionary()->find("groups")->array())[0].dictionary();
    const Dictionary& encodedItem = *(*encodedGroup.find("items")->array())[0].dictionary();
    // An unlabelled payload goes under the key "_0". Here the payload is itself an enum case,
    // which gives customButton, then _0, then shuffleColorsButton, then an empty dictionary.
    EXPECT_EQ(*encodedItem.find("thumbnail"),
              plist::Value(Dictionary{{"customButton", Dictionary{{"_0", Dictionary{{"shuffleColorsButton", empty()}}}}}}));
    const Dictionary& choice = *encodedItem.find("choice")->dictionary();
    // A labelled payload keeps its label, here "url", and the URL itself is a dictionary with its
    // text under "relative".
    EXPECT_EQ(*choice.find("thumbnail"),
              plist::Value(Dictionary{{"image", Dictionary{{"url", Dictionary{{"relative", "file:///t.jpg"}}}}}}));
    // The choice's name was left unset, so it has no key, while the provider, also left alone, is
    // still written as an empty string.
    EXPECT_FALSE(choice.contains("name"));
    EXPECT_EQ(*choice.find("options"), plist::Value(Array{empty()}));
    EXPECT_EQ(*choice.find("provider"), plist::Value("")) << "the provider id is a bare string";
    EXPECT_EQ(*encodedGroup.find("shouldHideItemLabels"), plist::Value(false)) << "a present false stays";
    // None of these was set on the group, in contrast to shouldHideItemLabels, where false was
    // given explicitly and so must be written.
    for (const char* absent : {"sortID", "allChoiceID", "contextMenu", "thumbnail"}) {
        EXPECT_FALSE(encodedGroup.contains(absent)) << absent;
    }
}

TEST(ShimViewModelsXPC, AnyOtherCoderGetsNothingAndALogLine) {
    testing::inProcessHome();
    // The size is taken before the call so that the search below covers only what this encode adds
    // to the log.
    const std::size_t before = testing::extensionLogSize();
    keyed::Coder plainCoder;
    ShimViewModelsXPC(SettingsViewModels{}).encode(plainCoder);
    // The bracket and spaces in front tie the message to the end of the log line's prefix, and the
    // newline makes sure that nothing follows it.
    EXPECT_NE(testing::extensionLogText(before).find("]   [ShimXPC] encode error: coder is not NSKeyedArchiver\n"),
              std::string::npos);
}

// What the host finds for a choice of the library, spelt out from the picker's fixed values.
json url(const std::string& text) { return {{"relative", text}}; }

// Spells bytes the way the reader's JSON shows data: lower-case hex under "$data", high half of
// each byte first. For example "0F" has the bytes 0x30 and 0x46 and gives "3046". Taking the
// characters as unsigned keeps both digit indexes within 0 to 15 for bytes above 0x7F too.
json hex(const std::string& text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) out += {kDigits[c >> 4], kDigits[c & 15]};
    return {{"$data", out}};
}

// The record's id turns up four times: as the choice's id, as the descriptor's identifier, within
// the file's path and, as the bytes of its text, in the configuration. The file name is fixed, so
// this fits only records that use video.mp4.
json choiceID(const std::string& id) {
    return {{"id", id},
            {"descriptor",
             {{"provider", kProvider},
              {"identifier", id},
              {"files", json::array({url("file:///data/Documents/videos/" + id + "/video.mp4")})},
              {"configuration", hex(id)}}}};
}

// The id and the thumbnail appear both on the item and on the choice inside it, and the two copies
// must agree. Only the id and name vary from one library item to the next.
json libraryItem(const std::string& id, const std::string& name) {
    const json thumbnail = {{"image", {{"url", url("file:///data/Documents/videos/" + id + "/thumbnail.jpg")}}}};
    return {{"id", choiceID(id)},
            {"localizedName", name},
            {"thumbnail", thumbnail},
            {"choice",
             {{"id", choiceID(id)},
              {"provider", kProvider},
              {"identifier", id},
              {"name", name},
              {"localizedDescription", "Animated video wallpaper"},
              {"thumbnail", thumbnail},
              {"isDownloaded", true},
              {"options", json::array()}}},
            {"contentBadge", {{"video", json::object()}}},
            {"showInTopLevel", true},
            {"sortOrder", 0},
            {"disposability", {{"removable", json::object()}}}};
}

TEST(ShimViewModelsXPC, PlistlibReadsTheArchiveAsTheModelOfTheLibrary) {
    // Each record covers something different. The first has a variant, which must leave no trace
    // in the expected item; the second gets no thumbnail and so must not be listed; the third has
    // a name outside ASCII, which must come through the archive unchanged.
    const std::vector<VideoEntry> records = {
        record(kA, "Harbour", "video.mp4", std::vector<VideoVariant>{{"video-720.mp4", 30, {1280, 720}}}),
        record(kB, "No picture"),
        record(kC, "Dünen"),
    };
    SettingsViewModels models = SettingsProvider::buildSettingsViewModels(
        records, kProvider, kVideos, [](const VideoEntry& entry) { return testing::thumbnailBesideVideo(entry, {kB}); });

    // A group of another kind on the desktop page: a custom button, a context menu and the
    // optionals the library's group leaves out.
    SettingsItem button;
    // The files and the configuration are empty but not optional, so the archive must hold an
    // empty list and empty data for them.
    button.id = ChoiceID{"add", {ChoiceProviderID{kProvider}, "add", {}, {}}};
    button.localizedName = "Add";
    button.thumbnail = Thumbnail::customButton(CustomButton::addPhotoButton);
    // Only the id and thumbnail of the choice are filled in. The expected JSON therefore shows the
    // defaults for the rest: empty provider, identifier and description, not downloaded, and no
    // name key.
    button.choice.id = button.id;
    button.choice.thumbnail = button.thumbnail;
    SettingsGroup extras = bareGroup();
    extras.items = {button};
    extras.disposability = Disposability::purgeable;
    extras.allChoiceID = button.id;
    extras.contextMenu = ContextMenu{{{"add-video", "Add Video…"}}};
    extras.thumbnail = plist::Data{0xCA, 0xFE};
    // Only the desktop page gets the extra group, so the two expected pages differ and swapping
    // them would fail the comparison.
    models.desktop->groups.push_back(extras);

    const auto archive = keyed::KeyedArchiver::archivedData(ShimViewModelsXPC(models), false);
    ASSERT_TRUE(archive.ok()) << archive.error().message;
    const json read = test::readKeyedArchiveWithPlistlib(*archive);

    // The second record is missing from the items, and the keys for allChoiceID, contextMenu and
    // thumbnail are missing from the group because the library leaves them unset.
    const json libraryGroup = {{"id", {{"id", "video-wallpapers"}}},
                               {"items", json::array({libraryItem(kA, "Harbour"), libraryItem(kC, "Dünen")})},
                               {"localizedName", "Orvane Video Wallpapers"},
                               {"disposability", {{"none", json::object()}}},
                               {"sortOrder", -100},
                               {"sortID", {{"id", "com.apple.wallpaper.aerials"}}},
                               {"shouldHideItemLabels", false}};
    const json buttonID = {{"id", "add"},
                           {"descriptor",
                            {{"provider", kProvider},
                             {"identifier", "add"},
                             {"files", json::array()},
                             {"configuration", {{"$data", ""}}}}}};
    const json buttonThumbnail = {{"customButton", {{"_0", {{"addPhotoButton", json::object()}}}}}};
    // The reverse of the library's group: sortID and shouldHideItemLabels are unset and have no
    // key, while the other optionals are present. The two thumbnail bytes 0xCA and 0xFE read back
    // as "cafe".
    const json extrasGroup = {
        {"id", {{"id", "g"}}},
        {"items", json::array({{{"id", buttonID},
                                {"localizedName", "Add"},
                                {"thumbnail", buttonThumbnail},
                                {"choice",
                                 {{"id", buttonID},
                                  {"provider", ""},
                                  {"identifier", ""},
                                  {"localizedDescription", ""},
                                  {"thumbnail", buttonThumbnail},
                                  {"isDownloaded", false},
                                  {"options", json::array()}}},
                                {"contentBadge", {{"none", json::object()}}},
                                {"showInTopLevel", false},
                                {"sortOrder", 0},
                                {"disposability", {{"none", json::object()}}}}})},
        {"localizedName", "G"},
        {"disposability", {{"purgeable", json::object()}}},
        {"sortOrder", 0},
        {"allChoiceID", buttonID},
        {"contextMenu", {{"items", json::array({{{"identifier", "add-video"}, {"name", "Add Video…"}}})}}},
        {"thumbnail", {{"$data", "cafe"}}}};
    const auto page = [](json groups) {
        return json{{"groups", std::move(groups)},
                    {"refreshPolicy", {{"default", json::object()}}},
                    {"isModificationDisabled", false}};
    };
    // The root is archived under the shim's own class name, with its class chain beside it, and
    // the whole model sits under a single key.
    const json expected = {{"$class", "ShimViewModelsXPC"},
                           {"$classes", {"ShimViewModelsXPC", "NSObject"}},
                           {"WallpaperSettingsViewModels",
                            {{"desktop", page(json::array({libraryGroup, extrasGroup}))},
                             {"screenSaver", page(json::array({libraryGroup}))}}}};
    EXPECT_EQ(read["archiver"], "NSKeyedArchiver");
    EXPECT_EQ(read["root"], expected) << read["root"].dump(2);
}

}  // namespace
}  // namespace orvane::ext
