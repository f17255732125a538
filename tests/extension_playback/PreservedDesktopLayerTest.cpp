// The preserved desktop picture above the video: on desktop surfaces only, hidden while the
// screen is locked, and absent without the saved picture.

#include "AurivexExtension/PreservedDesktopLayer.h"
#include "platform/system/Displays.h"
#include "tests/extension_playback/RendererHarness.h"
#include "tests/fixtures/PictureGenerator.h"

namespace orvane::ext::testing {
namespace {

// A frame number the loop clip never shows, since its frames count 0 to 29, so reading 4242 means
// the preserved picture is on top and reading 0 means the video is.
constexpr int kDesktopPicture = 4242;

class PreservedDesktopLayerTest : public RendererHarness {
protected:
    PreservedDesktopLayerTest() {
        // The stand-in's one virtual display, numbered 1, unless a displays file says otherwise.
        ::unsetenv("ORVANE_DISPLAYS");
        // The path is keyed by the display's UUID, so it is asked for only after the displays
        // variable is cleared. Configuring a renderer for display 1 can then find this same file.
        picture_ = PreservedDesktopLayer::pictureURL(platform::system::Displays::virtualDisplay().uuid);
        std::filesystem::create_directories(picture_.parent_path());
        // Square like the 32x32 surface, so aspect fill scales the 48x48 picture without cropping
        // and the pattern's corner markers, which shownFrame() insists on, stay in view.
        EXPECT_TRUE(test::PictureGenerator::writePng(picture_, test::FramePattern::make({48, 48}, kDesktopPicture)));
    }
    // Also runs after a test that removed the picture itself; removing a missing file just returns
    // false.
    ~PreservedDesktopLayerTest() override { std::filesystem::remove(picture_); }

    // Leaves the clock half a frame in, so reads fall in the middle of frame 0 and each later step
    // of one frame lands mid-frame again.
    std::shared_ptr<VideoRenderer> playing() {
        auto renderer = make(clips().loop);
        renderer->start();
        advance(kFrame / 2);
        return renderer;
    }

    std::filesystem::path picture_;
};

TEST_F(PreservedDesktopLayerTest, CoversTheVideoOnTheDesktopAndHidesWhileLocked) {
    auto renderer = playing();
    ASSERT_TRUE(renderer);
    renderer->configurePreservedDesktop(1, /*isPreview=*/false, /*locked=*/false);
    settle();
    ASSERT_TRUE(renderer->preservedDesktop());
    const auto layer = renderer->preservedDesktop()->layer();
    EXPECT_EQ(layer->name(), "orvane.preservedDesktop");
    EXPECT_EQ(layer->zPosition(), 100);
    EXPECT_EQ(layer->superlayer(), root);
    EXPECT_EQ(layer->frame(), kBounds);
    EXPECT_EQ(layer->autoresizingMask(), 18u) << "width and height follow the surface";
    EXPECT_EQ(layer->videoGravity(), platform::graphics::ContentsGravity::resizeAspectFill);
    EXPECT_EQ(logCount("[Orvane] Preserved desktop installed for display 1"), 1u);
    EXPECT_EQ(shownFrame(), kDesktopPicture);

    // The renderer sees this flag through the harness's isScreenLocked callback. The applyPolicy
    // calls are what make it take effect, even though the policy stays at full.
    locked = true;
    renderer->applyPolicy(PlaybackPolicy::full, false);
    renderer->applyPolicy(PlaybackPolicy::full, false);
    settle();
    EXPECT_EQ(logCount("[Orvane] Desktop preservation: lock video"), 1u) << "a change is logged once";
    // Settling moves no time, so the video beneath is still in frame 0 here and the three reads
    // give 0, 1, 2.
    EXPECT_EQ(playFrames(3), countingFrom(0, 3)) << "the lock screen shows the video";

    locked = false;
    // Pausing the video does not hold the picture back: the layer follows the lock, whichever
    // policy arrives with it.
    renderer->applyPolicy(PlaybackPolicy::paused, false);
    settle();
    EXPECT_EQ(logCount("[Orvane] Desktop preservation: original desktop"), 1u);
    EXPECT_EQ(shownFrame(), kDesktopPicture);

    renderer->stop();
    EXPECT_EQ(layer->superlayer(), nullptr);
}

TEST_F(PreservedDesktopLayerTest, ALockedScreenHidesTheNewLayerAtOnce) {
    auto renderer = playing();
    ASSERT_TRUE(renderer);
    // The harness's own flag stays false, so the hidden state must come from this argument, before
    // any policy is applied.
    renderer->configurePreservedDesktop(1, false, /*locked=*/true);
    settle();
    ASSERT_TRUE(renderer->preservedDesktop());
    EXPECT_TRUE(renderer->preservedDesktop()->layer()->isHidden());
    EXPECT_EQ(logCount("[Orvane] Desktop preservation: lock video"), 1u);
    EXPECT_EQ(shownFrame(), 0);

    // Configured again, the earlier layer leaves the tree.
    const auto earlier = renderer->preservedDesktop()->layer();
    renderer->configurePreservedDesktop(1, false, true);
    // Checked without settling first: the old layer has to be detached by the time the call
    // returns.
    EXPECT_EQ(earlier->superlayer(), nullptr);
    int desktopLayers = 0;
    for (const auto& layer : root->sublayers()) desktopLayers += layer->name() == PreservedDesktopLayer::kLayerName;
    EXPECT_EQ(desktopLayers, 1);
}

TEST_F(PreservedDesktopLayerTest, PreviewsAndDisplaysWithoutASavedPictureShowTheVideo) {
    struct Case {
        const char* name;
        std::uint32_t displayID;
        bool isPreview;
        bool pictureSaved;
    };
    const Case cases[] = {
        {"a preview", 1, true, true},
        {"no saved picture", 1, false, false},
        {"a display without a UUID", 7, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.pictureSaved) std::filesystem::remove(picture_);
        auto renderer = playing();
        ASSERT_TRUE(renderer);
        // Unlocked in each case, so a layer installed by mistake would be visible and frame 0
        // would not be read.
        renderer->configurePreservedDesktop(c.displayID, c.isPreview, false);
        settle();
        EXPECT_FALSE(renderer->preservedDesktop());
        EXPECT_EQ(shownFrame(), 0);
        // The cases share one root layer, so each renderer leaves it before the next one plays
        // there.
        renderer->stop();
    }
    EXPECT_EQ(logCount("Preserved desktop installed"), 0u);
}

TEST_F(PreservedDesktopLayerTest, TheLayerFollowsOnlyChangesOfTheLock) {
    auto layer = PreservedDesktopLayer::create(test::FramePattern::make({16, 16}, 5), root);
    ASSERT_TRUE(layer);
    EXPECT_FALSE(layer->layer()->isHidden()) << "a new layer starts visible";
    // Already visible and unlocked, so this is no change and must log nothing.
    layer->update(false);
    EXPECT_EQ(logCount("Desktop preservation"), 0u);
    layer->update(true);
    layer->update(true);
    EXPECT_TRUE(layer->layer()->isHidden());
    EXPECT_EQ(logCount("[Orvane] Desktop preservation: lock video"), 1u);
    EXPECT_FALSE(PreservedDesktopLayer::create(platform::graphics::Image(), root)) << "no picture, no layer";
}

}  // namespace
}  // namespace orvane::ext::testing
