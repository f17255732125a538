// The library as the picker's model, and the model handed over as the host's class.

#include "AurivexExtension/SettingsProvider.h"

#include <gtest/gtest.h>

#include "PickerFixture.h"
#include "platform/wallpaperkit/WallpaperSettingsViewModelsXPC.h"
#include "tests/extension_service/InProcessHome.h"

namespace orvane::ext {
namespace {

namespace wk = platform::wallpaperkit;
using testing::kProvider;
using testing::kVideos;
using testing::record;

using testing::kA;
using testing::kB;
using testing::kC;

// Builds the picker's model from lists of video records, checks it field by field, and then hands
// it over as the host's class and reads it back through that class's own types. The tests that
// hand a model over first choose with provideHostModelClass whether the host's class can be found,
// because remapToRealXPC depends on it. This helper reads the ids of the page's first group in
// their order, so the page must have a group.
std::vector<std::string> itemIDs(const SettingsViewModel& page) {
    std::vector<std::string> ids;
    for (const auto& item : page.groups.at(0).items) ids.push_back(item.id.id);
    return ids;
}

TEST(SettingsProvider, EachLibraryMakesOneGroupOnBothPages) {
    const std::vector<VideoVariant> variants = {{"video-720.mp4", 30, {1280, 720}}, {"video-15.mp4", 15, {640, 360}}};
    // The ids in withoutThumbnail are those for which the callback returns nothing, and listed
    // holds the ids that should remain, in library order. With B lacking a thumbnail, A, B and C
    // leave A and C.
    struct Case {
        const char* name;
        std::vector<VideoEntry> records;
        std::vector<std::string> withoutThumbnail;
        std::vector<std::string> listed;
    };
    const std::vector<Case> cases = {
        {"empty library", {}, {}, {}},
        {"one video", {record(kA, "Harbour")}, {}, {kA}},
        {"several with variants", {record(kA, "Harbour", "a.mov", variants), record(kB, "Dunes"), record(kC, "Rain")}, {}, {kA, kB, kC}},
        {"a thumbnail missing", {record(kA, "Harbour"), record(kB, "Dunes"), record(kC, "Rain")}, {kB}, {kA, kC}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        const SettingsViewModels models = SettingsProvider::buildSettingsViewModels(
            c.records, kProvider, kVideos, [&](const VideoEntry& entry) {
                asked.push_back(entry.id);
                return testing::thumbnailBesideVideo(entry, c.withoutThumbnail);
            });
        ASSERT_TRUE(models.desktop && models.screenSaver);
        // Once the pages are known to be equal, checking the desktop page alone covers both.
        EXPECT_EQ(*models.desktop, *models.screenSaver);
        EXPECT_EQ(models.desktop->refreshPolicy, RefreshPolicy::default_);
        EXPECT_FALSE(models.desktop->isModificationDisabled);
        ASSERT_EQ(models.desktop->groups.size(), 1u);
        const SettingsGroup& group = models.desktop->groups[0];
        EXPECT_EQ(group.id.id, "video-wallpapers");
        EXPECT_EQ(group.localizedName, "Orvane Video Wallpapers");
        EXPECT_EQ(group.disposability, Disposability::none);
        EXPECT_EQ(group.sortOrder, -100);
        EXPECT_EQ(group.sortID, GroupSortID{"com.apple.wallpaper.aerials"});
        // The field is optional, and an unset optional does not equal false, so this passes only
        // if false was set explicitly.
        EXPECT_EQ(group.shouldHideItemLabels, false);
        EXPECT_FALSE(group.allChoiceID || group.contextMenu || group.thumbnail);
        EXPECT_EQ(itemIDs(*models.desktop), c.listed);

        // Equal lists also mean that each record is asked about exactly once. In the last case the
        // callback still sees A, B and C although only A and C are listed.
        std::vector<std::string> order;
        for (const auto& entry : c.records) order.push_back(entry.id);
        EXPECT_EQ(asked, order) << "every record is asked for its thumbnail, in library order";

        for (const SettingsItem& item : group.items) {
            // The ids within a case are distinct, so the id leads back to the one record the item
            // was made from.
            const VideoEntry& source = *std::find_if(c.records.begin(), c.records.end(),
                                                     [&](const VideoEntry& e) { return e.id == item.id.id; });
            // The path ends in the record's own file name, so the first record of the case with
            // variants must give a.mov and neither of its variant files.
            const std::string video = "file:///data/Documents/videos/" + source.id + "/" + source.filename;
            const Thumbnail thumbnail = Thumbnail::image("file:///data/Documents/videos/" + source.id + "/thumbnail.jpg");
            const ChoiceID expectedID{source.id,
                                      {ChoiceProviderID{kProvider}, source.id, {video},
                                       plist::Data(source.id.begin(), source.id.end())}};
            EXPECT_EQ(item.id, expectedID);
            // The configuration is the id's text, not its 16 binary bytes: 32 hex digits and 4
            // hyphens make 36.
            EXPECT_EQ(item.id.descriptor.configuration.size(), 36u);
            EXPECT_EQ(item.localizedName, source.name);
            EXPECT_EQ(item.thumbnail, thumbnail);
            EXPECT_EQ(item.contentBadge, ContentBadge::video);
            EXPECT_TRUE(item.showInTopLevel);
            EXPECT_EQ(item.sortOrder, 0);
            EXPECT_EQ(item.disposability, Disposability::removable);
            // The last two values say that the video is downloaded and that the choice has no
            // options.
            const ChoiceDescriptor expectedChoice{expectedID, ChoiceProviderID{kProvider}, source.id, source.name,
                                                  "Animated video wallpaper", thumbnail, true, {}};
            EXPECT_EQ(item.choice, expectedChoice);
        }
    }
}

TEST(SettingsProvider, TheEmptyFallbackHasADesktopPageOnly) {
    const SettingsViewModels fallback = SettingsProvider::emptySettingsViewModels();
    ASSERT_TRUE(fallback.desktop);
    EXPECT_TRUE(fallback.desktop->groups.empty());
    EXPECT_EQ(fallback.desktop->refreshPolicy, RefreshPolicy::default_);
    EXPECT_FALSE(fallback.desktop->isModificationDisabled);
    // The page is absent rather than empty, unlike the desktop page, which is there but has no
    // groups.
    EXPECT_FALSE(fallback.screenSaver);
}

TEST(SettingsProvider, TheModelIsHandedOverAsTheHostsClass) {
    testing::inProcessHome();
    // The lookup has to be in place before the handover, since remapToRealXPC returns null when it
    // cannot find the class.
    testing::provideHostModelClass(true);
    const auto models = SettingsProvider::buildSettingsViewModels(
        {record(kA, "Harbour"), record(kB, "Dunes")}, kProvider, kVideos,
        [](const VideoEntry& entry) { return testing::thumbnailBesideVideo(entry); });
    const auto object = SettingsProvider::remapToRealXPC(models);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->className(), "WallpaperSettingsViewModelsXPC");

    // The host reads what crossed the connection as the same model.
    auto received = wk::WallpaperSettingsViewModelsXPC::fromReflected(object->reflect());
    ASSERT_TRUE(received.ok()) << received.error().message;
    // The host's model has types of its own, so the fields are compared one by one rather than
    // with the model that was sent.
    const auto& host = received->viewModels();
    ASSERT_TRUE(host.desktop && host.screenSaver);
    ASSERT_EQ(host.screenSaver->groups.at(0).items.size(), 2u);
    // The second item comes from the second record, so this also shows that the order survives the
    // handover.
    const auto& item = host.screenSaver->groups[0].items[1];
    EXPECT_EQ(item.id.id, kB);
    EXPECT_EQ(item.choice.name, "Dunes");
    EXPECT_EQ(item.id.descriptor.configuration, plist::Data(kB.begin(), kB.end()));
    EXPECT_EQ(item.disposability, wk::settings::Disposability::removable);

    const auto fallback = SettingsProvider::remapToRealXPC(SettingsProvider::emptySettingsViewModels());
    ASSERT_NE(fallback, nullptr);
    // An absent page must stay absent on the host's side, and an empty one must arrive as empty.
    auto empty = wk::WallpaperSettingsViewModelsXPC::fromReflected(fallback->reflect());
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->viewModels().desktop && empty->viewModels().desktop->groups.empty());
    EXPECT_FALSE(empty->viewModels().screenSaver);
}

TEST(SettingsProvider, WithoutTheHostsClassNothingIsHandedOverAndEachAttemptSaysSo) {
    testing::inProcessHome();
    testing::provideHostModelClass(false);
    const std::size_t before = testing::extensionLogSize();
    // One model has an empty desktop page and the other has no page at all, so the result is shown
    // not to depend on the content.
    EXPECT_EQ(SettingsProvider::remapToRealXPC(SettingsProvider::emptySettingsViewModels()), nullptr);
    EXPECT_EQ(SettingsProvider::remapToRealXPC(SettingsViewModels{}), nullptr);
    const std::string log = testing::extensionLogText(before);
    const std::string line = "]   [Remap] WallpaperSettingsViewModelsXPC class not found\n";
    std::size_t lines = 0;
    // Each search starts one character past the last match, so every line is counted once and the
    // loop ends when none is left.
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << log;
    // A missing class must not be reported as a failure to archive as well.
    EXPECT_EQ(log.find("[Remap] Archive failed"), std::string::npos);
}

}  // namespace
}  // namespace orvane::ext
