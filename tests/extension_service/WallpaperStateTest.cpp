// The surface registry on its own: claims, renderer hand-over, removal and the host facts.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "AurivexExtension/WallpaperState.h"
#include "InProcessHome.h"
#include "platform/notify/DarwinNotifications.h"
#include "platform/system/Displays.h"
#include "platform/system/UserDefaults.h"
#include "tests/extension_playback/IdleRenderers.h"
#include "tests/fixtures/FramePattern.h"
#include "tests/fixtures/PictureGenerator.h"

namespace orvane::ext {
namespace {

using namespace std::chrono_literals;
using platform::notify::DarwinNotifications;
using platform::system::UserDefaults;

// Reports that it answers invalidation and counts the calls, so a test can tell a surface
// invalidated exactly once from one invalidated twice or not at all.
class CountingContext : public PlatformObject {
public:
    bool answersInvalidate() const override { return true; }
    void invalidate() override { ++invalidations; }
    int invalidations = 0;
};

class WallpaperStateTest : public ::testing::Test {
protected:
    // Builds a fresh registry on defaults of its own for each test. The defaults object comes
    // first because the registry is handed a reference to it.
    void SetUp() override {
        testing::inProcessHome();
        // The counter is static and rises with each test in the process, giving defaults-1.plist,
        // then defaults-2.plist. A video choice saved by one test is therefore not read back by
        // the next.
        defaultsFile_ = testing::inProcessHome() / ("defaults-" + std::to_string(++runs_) + ".plist");
        defaults_ = std::make_unique<UserDefaults>(defaultsFile_);
        state_ = std::make_unique<WallpaperState>(*defaults_, notifier_);
    }

    // Each call draws a new random Uuid, so two calls with the same display give two different
    // surfaces on that display. A test has to keep the returned key to reach the same entry again.
    DisplayKey key(std::uint32_t display) const { return DisplayKey{display, Uuid::random()}; }

    std::shared_ptr<VideoRenderer> renderer() { return renderers_.make(); }

    // The fixture keeps a share of each context, so its count can still be read after the registry
    // has dropped the entry. contexts_ follows the order of the calls, and since the context is
    // added before the id is computed, the first entry gets id 101.
    ActiveWallpaper entry(std::optional<std::uint32_t> display, std::optional<std::string> video = std::nullopt,
                          bool preview = false) {
        ActiveWallpaper wallpaper;
        auto context = std::make_shared<CountingContext>();
        contexts_.push_back(context);
        wallpaper.caContext = context;
        wallpaper.contextId = 100 + static_cast<std::uint32_t>(contexts_.size());
        wallpaper.displayID = display;
        wallpaper.videoID = std::move(video);
        wallpaper.isPreview = preview;
        return wallpaper;
    }

    static inline int runs_ = 0;
    std::filesystem::path defaultsFile_;
    std::unique_ptr<UserDefaults> defaults_;
    DarwinNotifications notifier_;
    // Declared after the defaults and the notifier it is built on. Members are destroyed in
    // reverse order, so the registry goes before either of them.
    std::unique_ptr<WallpaperState> state_;
    std::vector<std::shared_ptr<CountingContext>> contexts_;
    testing::IdleRenderers renderers_;
};

TEST_F(WallpaperStateTest, OneClaimPerSurfaceUntilItIsSettled) {
    const DisplayKey surface = key(1);
    EXPECT_FALSE(state_->claimRendererCreate(surface)) << "no entry, nothing to claim";
    state_->installContext(entry(1), surface);
    EXPECT_TRUE(state_->claimRendererCreate(surface));
    EXPECT_FALSE(state_->claimRendererCreate(surface));
    state_->clearRendererPending(surface);
    EXPECT_TRUE(state_->claimRendererCreate(surface)) << "a failed creation frees the claim";
    EXPECT_EQ(state_->setRenderer(renderer(), "v1", surface), nullptr);
    // Installing the renderer also settles the pending claim. The refusal that follows therefore
    // comes from the renderer being there, not from a flag left set.
    EXPECT_FALSE(state_->context(surface)->rendererPending);
    EXPECT_FALSE(state_->claimRendererCreate(surface)) << "a renderer exists";
}

TEST_F(WallpaperStateTest, SetRendererHandsBackTheOneItReplacesAndSetsUpTheDesktopLayer) {
    // The stand-in's one virtual display, with a saved desktop picture.
    const std::filesystem::path picture =
        PreservedDesktopLayer::pictureURL(platform::system::Displays::virtualDisplay().uuid);
    // The picture is on disk before the first setRenderer, so the preview's missing layer below
    // cannot be put down to a missing picture.
    std::filesystem::create_directories(picture.parent_path());
    ASSERT_TRUE(test::PictureGenerator::writePng(picture, test::FramePattern::make({8, 8}, 1)));
    const DisplayKey preview = key(1);
    state_->installContext(entry(1, std::nullopt, true), preview);
    const DisplayKey surface = key(1);
    state_->installContext(entry(1), surface);
    // Locked before any renderer is handed over, and not changed afterwards. The hidden layer
    // checked below can only come from setRenderer passing on the current lock state.
    state_->setScreenLocked(true);
    auto inPreview = renderer();
    state_->setRenderer(inPreview, "p", preview);
    EXPECT_FALSE(inPreview->preservedDesktop()) << "previews never get the layer";
    auto first = renderer();
    auto second = renderer();
    EXPECT_EQ(state_->setRenderer(first, "a", surface), nullptr);
    // The replaced renderer is returned still running. Ownership goes to the caller, who has to
    // stop it.
    EXPECT_EQ(state_->setRenderer(second, "b", surface), first);
    ASSERT_TRUE(second->preservedDesktop()) << "set up with the surface's display";
    EXPECT_TRUE(second->preservedDesktop()->layer()->isHidden()) << "and the registry's lock";
    std::filesystem::remove(picture);
    EXPECT_GT(second->debugID(), first->debugID());
    EXPECT_EQ(state_->context(surface)->videoID, "b");
    EXPECT_FALSE(first->isStopped()) << "the caller stops the replaced renderer";

    ASSERT_TRUE(state_->tearDownContext(surface));
    // The picture is written again so that the late renderer goes without a layer because its
    // surface is gone, not because there is nothing to show.
    std::filesystem::create_directories(picture.parent_path());
    ASSERT_TRUE(test::PictureGenerator::writePng(picture, test::FramePattern::make({8, 8}, 1)));
    auto late = renderer();
    // Null is returned both for a first renderer and for a surface that no longer exists, so the
    // result alone does not tell them apart. The context lookup on the next line does.
    EXPECT_EQ(state_->setRenderer(late, "c", surface), nullptr);
    EXPECT_FALSE(state_->context(surface)) << "a torn-down surface gets no renderer";
    EXPECT_FALSE(late->preservedDesktop());
    std::filesystem::remove(picture);
}

TEST_F(WallpaperStateTest, TearDownStopsAndInvalidatesOnce) {
    const DisplayKey surface = key(2);
    state_->installContext(entry(2), surface);
    auto renderer = this->renderer();
    state_->setRenderer(renderer, "v", surface);
    EXPECT_TRUE(state_->tearDownContext(surface));
    // The second teardown finds no entry and returns false, leaving the count of invalidations at
    // one.
    EXPECT_FALSE(state_->tearDownContext(surface));
    EXPECT_TRUE(renderer->isStopped());
    EXPECT_EQ(contexts_[0]->invalidations, 1);
}

// Entries are matched by video id alone, across displays and including one without a display. The
// contexts_ indexes follow the installs: 0 desktop, 1 lock, 2 other, 3 loose.
TEST_F(WallpaperStateTest, RemovingAVideoTakesEveryEntryShowingIt) {
    EXPECT_TRUE(state_->removeContexts("nobody").empty());
    const DisplayKey desktop = key(1), lock = key(1), other = key(2), loose = key(0);
    state_->installContext(entry(1, "v"), desktop);
    state_->installContext(entry(1, "v"), lock);
    state_->installContext(entry(2, "w"), other);
    state_->installContext(entry(std::nullopt, "v"), loose);
    auto renderer = this->renderer();
    state_->setRenderer(renderer, "v", desktop);

    auto displays = state_->removeContexts("v");
    // Sorted because the order of removal is not part of what is tested. An empty optional sorts
    // before any number, which puts the loose entry first.
    std::sort(displays.begin(), displays.end());
    // One item comes back per removed entry, not per display, so display 1 appears twice.
    EXPECT_EQ(displays, (std::vector<std::optional<std::uint32_t>>{std::nullopt, 1u, 1u}));
    EXPECT_TRUE(renderer->isStopped());
    EXPECT_EQ(state_->contextCount(), 1u);
    EXPECT_TRUE(state_->context(other));
    EXPECT_EQ(contexts_[0]->invalidations + contexts_[1]->invalidations + contexts_[3]->invalidations, 3);
    EXPECT_EQ(contexts_[2]->invalidations, 0);
}

TEST_F(WallpaperStateTest, DisplayQueriesSkipEntriesWithoutADisplay) {
    const DisplayKey a = key(1), b = key(1), c = key(0), preview = key(4);
    state_->installContext(entry(1, "x"), a);
    state_->installContext(entry(1, "y"), b);
    state_->installContext(entry(std::nullopt, "z"), c);
    state_->installContext(entry(4, "p", true), preview);
    // The entry without a display gets a renderer on purpose: the query for display 0 below must
    // fail for want of a display, not for want of a renderer.
    state_->setRenderer(renderer(), "z", c);
    state_->setRenderer(renderer(), "p", preview);

    EXPECT_EQ(state_->uniqueDisplayIDs(), (std::set<std::uint32_t>{1, 4}));
    const auto contexts = state_->activeDisplayContexts();
    // Four entries give two contexts. The two on display 1 count as one, display 4 has its
    // preview, and the entry without a display is left out.
    ASSERT_EQ(contexts.size(), 2u);
    std::set<std::uint32_t> reported;
    for (const auto& context : contexts) reported.insert(context.displayID);
    EXPECT_EQ(reported, (std::set<std::uint32_t>{1, 4}));

    EXPECT_FALSE(state_->hasLiveRenderer(0, false)) << "entries without a display are not on display 0";
    EXPECT_TRUE(state_->hasLiveRenderer(4, true));
    EXPECT_FALSE(state_->hasLiveRenderer(4, false)) << "the other preview kind";
    EXPECT_FALSE(state_->hasLiveRenderer(1, false)) << "no renderer yet";

    int onDisplay4 = 0, everywhere = 0;
    state_->forRenderers(4, [&](const auto&) { ++onDisplay4; });
    state_->forEachRenderer([&](const auto&) {
        ++everywhere;
        (void)state_->contextCount();  // the body may call back into the registry
    });
    EXPECT_EQ(onDisplay4, 1);
    // Both renderers are visited here, including the one whose entry has no display. The query by
    // display reaches only the preview's.
    EXPECT_EQ(everywhere, 2);
}

TEST_F(WallpaperStateTest, WallpaperIdsMapToTheirSurfaces) {
    const Uuid id = Uuid::random();
    const DisplayKey surface = key(9);
    EXPECT_FALSE(state_->resolveWallpaperKey(id));
    state_->registerWallpaperID(id, surface);
    EXPECT_EQ(state_->resolveWallpaperKey(id), surface);
    state_->forgetWallpaperID(id);
    // Forgetting an id that is already gone has no effect.
    state_->forgetWallpaperID(id);
    EXPECT_FALSE(state_->resolveWallpaperKey(id));
}

TEST_F(WallpaperStateTest, TheChosenVideoSurvivesInTheDefaults) {
    EXPECT_EQ(state_->currentVideoID(), std::nullopt);
    state_->setCurrentVideoID("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(defaults_->string(kSelectedVideoIDKey), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // A second registry on the same defaults stands for a restart: it can know the id only from
    // what the first one stored.
    WallpaperState reopened(*defaults_, notifier_);
    EXPECT_EQ(reopened.currentVideoID(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    state_->setCurrentVideoID(std::nullopt);
    // Clearing the choice removes the stored value, so the defaults read back nothing rather than
    // an empty string.
    EXPECT_EQ(defaults_->string(kSelectedVideoIDKey), std::nullopt);
}

TEST_F(WallpaperStateTest, StartsWithTheHostFactsOfAnActiveDesktop) {
    EXPECT_EQ(state_->presentationMode(), "active");
    EXPECT_EQ(state_->activityState(), "active");
    EXPECT_FALSE(state_->isDisplayAsleep());
    EXPECT_FALSE(state_->isScreenLocked());
}

TEST_F(WallpaperStateTest, ALibraryChangeForgetsOnlyTheThumbnail) {
    state_->setCachedThumbnailURL("/cache/thumb.jpg");
    state_->setCacheDirectoryURL("/cache");
    // Differs from the initial "active", so a reset of the host facts by the library change would
    // show below.
    state_->setPresentationMode("locked");
    const DisplayKey surface = key(1);
    state_->installContext(entry(1, "v"), surface);

    notifier_.post(kLibraryChangedNotification);
    // The change may arrive on another thread, so the test polls for up to 1000 x 5 ms, about 5
    // seconds, and leaves the loop as soon as the thumbnail is gone. If it never goes, the next
    // line fails.
    for (int i = 0; i < 1000 && state_->cachedThumbnailURL(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(state_->cachedThumbnailURL(), std::nullopt);
    EXPECT_EQ(state_->cacheDirectoryURL(), std::filesystem::path("/cache"));
    EXPECT_EQ(state_->presentationMode(), "locked");
    EXPECT_TRUE(state_->context(surface));
}

}  // namespace
}  // namespace orvane::ext
