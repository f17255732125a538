/*
 * Checks how a layer tree becomes pixels, with time under the test's control. Each picture test
 * builds layers under one root, pulls a frame from a render server running on a manual clock, and
 * compares single pixels of the copied surface. Time moves only when a test advances that clock,
 * so animation and video positions are exact. Other tests count compositions to show when a pull
 * does no drawing, or look at layer geometry and tree edits without a server. The video tests
 * share one generated clip and compare the surface with a separately scaled frame.
 */
#include "platform/dispatch/ManualClock.h"
#include "platform/graphics/DisplayLayer.h"
#include "platform/graphics/GradientLayer.h"
#include "platform/graphics/ImageScaler.h"
#include "platform/graphics/RenderServer.h"
#include "platform/graphics/Transaction.h"
#include "tests/fixtures/ClipGenerator.h"
#include "tests/fixtures/FramePattern.h"
#include "tests/fixtures/TemporaryFolder.h"
#include "tests/fixtures/MediaSamples.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace orvane::platform::graphics {
namespace {

using namespace std::chrono_literals;
using dispatch::ManualClock;

// These list red first in the range 0 to 1, while the expected pixels list blue first in 0 to 255:
// red here is {0, 0, 255, 255} there.
constexpr Colour red{1, 0, 0, 1};
constexpr Colour green{0, 1, 0, 1};
constexpr Colour blue{0, 0, 1, 1};

// A render server on a manual clock with one context whose root layer is `width` x `height`
// points at scale 1, so points are surface pixels.
struct Surface {
    // The member initialisers have already run, so the root and the context exist before this body
    // joins them.
    Surface(double width, double height) {
        root->setFrame({{0, 0}, {width, height}});
        context->setLayer(root);
    }

    // Composites now and copies the surface.
    Image pull() {
        auto frame = server.pull(context->contextId());
        EXPECT_TRUE(frame) << frame.error().message;
        auto image = server.surface(context->contextId())->copyLatestFrame();
        EXPECT_TRUE(image) << image.error().message;
        // A function that returns a value cannot use ASSERT, so a failure is recorded and an empty
        // image returned; callers that read pixels afterwards rely on the pull having worked.
        return image ? *image : Image();
    }
    // Counts the times the tree was really drawn, which can be fewer than the pulls.
    std::uint64_t compositions() const { return server.compositionCount(context->contextId()); }

    // The order of these members matters: the server is built from the clock, and the context from
    // the server.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    RenderServer server{clock};
    std::shared_ptr<RemoteContext> context = server.createContext();
    std::shared_ptr<Layer> root = Layer::create();
};

std::shared_ptr<Layer> colouredLayer(Rect frame, Colour colour) {
    auto layer = Layer::create();
    layer->setFrame(frame);
    layer->setBackgroundColour(colour);
    return layer;
}

// Surface rows run top down; layer space runs bottom up.
Bgra at(const Image& image, int x, int yFromBottom) { return image.pixel(x, image.height() - 1 - yFromBottom); }

// Alpha is not compared. The channels are promoted to int before the subtraction, so a negative
// difference does not wrap.
void expectNear(Bgra actual, Bgra expected, int tolerance, const std::string& where) {
    EXPECT_LE(std::abs(actual.red - expected.red), tolerance) << where;
    EXPECT_LE(std::abs(actual.green - expected.green), tolerance) << where;
    EXPECT_LE(std::abs(actual.blue - expected.blue), tolerance) << where;
}

TEST(Composition, PlainLayersOpacityHiddenAndZOrder) {
    Surface surface(40, 20);
    surface.root->setBackgroundColour(blue);
    auto left = colouredLayer({{0, 0}, {20, 20}}, red);
    left->setOpacity(0.5);
    auto hidden = colouredLayer({{0, 0}, {40, 20}}, green);
    hidden->setHidden(true);
    auto under = colouredLayer({{20, 0}, {20, 20}}, green);
    under->setZPosition(-1);  // added later, drawn first
    auto over = colouredLayer({{30, 0}, {10, 10}}, red);
    surface.root->addSublayer(left);
    surface.root->addSublayer(hidden);
    surface.root->addSublayer(over);
    surface.root->addSublayer(under);

    // A single frame is enough for the checks below, since each samples a spot covered by a
    // different set of layers.
    const Image image = surface.pull();
    ASSERT_EQ(image.size(), (PixelSize{40, 20}));
    // Half of 255 is 127.5 for both the red layer and the blue root behind it; the tolerance of 2
    // leaves room for rounding.
    expectNear(at(image, 5, 5), {128, 0, 128, 255}, 2, "half red over blue");
    expectNear(at(image, 25, 15), {0, 255, 0, 255}, 0, "green, the hidden layer draws nothing");
    expectNear(at(image, 35, 5), {0, 0, 255, 255}, 0, "red over green: z order beats the order of adding");
    // Green here also shows that a layer with a negative z position still lies above its
    // superlayer's background.
    expectNear(at(image, 35, 15), {0, 255, 0, 255}, 0, "outside the small layer");

    // A whole hidden subtree and a fully transparent one draw nothing.
    left->setHidden(true);
    // This layer is added last and covers the whole surface, so any trace of it would tint the
    // blue pixel checked below.
    auto transparent = colouredLayer({{0, 0}, {40, 20}}, red);
    transparent->setOpacity(0);
    surface.root->addSublayer(transparent);
    expectNear(at(surface.pull(), 5, 5), {255, 0, 0, 255}, 0, "blue root once the left layer hides");
}

TEST(Composition, GradientRunsFromStartToEndPoint) {
    Surface surface(100, 100);
    auto gradient = GradientLayer::create();
    gradient->setFrame({{0, 0}, {100, 100}});
    // With no positions given, the colours spread evenly: red at 0, green at 0.5, blue at 1.
    gradient->setColours({red, green, blue});
    gradient->setStartPoint({0, 0});
    gradient->setEndPoint({1, 1});
    surface.root->addSublayer(gradient);
    const Image image = surface.pull();
    // The centre of this pixel is already 0.5% along the line, which is 1% of the way from red to
    // green or about 2.6 steps, hence a tolerance above zero.
    expectNear(at(image, 0, 0), {0, 0, 255, 255}, 6, "red at the start point (bottom left)");
    expectNear(at(image, 49, 50), {0, 255, 0, 255}, 8, "the middle colour half way");
    expectNear(at(image, 99, 99), {255, 0, 0, 255}, 6, "blue at the end point (top right)");
    // The colour depends on the projection onto the diagonal, here the mean of x and y. The bottom
    // right corner gives about (1 + 0) / 2 = 0.5, the same green as the middle.
    expectNear(at(image, 99, 0), {0, 255, 0, 255}, 8, "across the line the colour stays");
}

TEST(Composition, AnimatedBarSweepsOnTheServersClock) {
    Surface surface(200, 20);
    surface.root->setBackgroundColour(green);
    auto bar = Layer::create();
    // Anchoring at the left edge pins the bar to x = 0 while its width changes; with a centred
    // anchor it would grow to both sides and the column scan would not measure its width.
    bar->setAnchorPoint({0, 0.5});
    bar->setPosition({0, 10});
    bar->setBounds({{0, 0}, {200, 20}});
    bar->setBackgroundColour(red);
    surface.root->addSublayer(bar);
    BasicAnimation sweep = BasicAnimation::withKeyPath("bounds.size.width");
    sweep.fromValue = 0;
    sweep.toValue = 200;
    // One sweep out takes 2.5 s and the reversal another 2.5 s, so the cycle is 5 s and the edge
    // moves 80 points per second.
    sweep.duration = 2.5;
    sweep.autoreverses = true;
    sweep.repeatCount = BasicAnimation::repeatForever;
    sweep.timingFunction = TimingFunction::linear;
    sweep.removedOnCompletion = false;
    bar->addAnimation(sweep, "sweep");

    // The edge of the bar: the first column that is not red.
    auto barWidth = [&] {
        const Image image = surface.pull();
        int x = 0;
        while (x < image.width() && image.pixel(x, 10).red > 128) ++x;
        return x;
    };
    // This first pull also starts the animation, so it has to come before the clock moves; the
    // steps below count from it.
    EXPECT_EQ(barWidth(), 0) << "the animation begins at the first composition";
    struct Step {
        dispatch::Duration after;
        int width;
    };
    // The delays add up to 1.25, 2.5, 3.125, 5 and 10.5 s. At 3.125 s the bar has been shrinking
    // for 0.625 s, so 200 - 50 = 150; 10.5 s is 0.5 s into the third cycle, which gives 40.
    for (const Step& step : {Step{1250ms, 100}, Step{1250ms, 200}, Step{625ms, 150}, Step{1875ms, 0}, Step{5s + 500ms, 40}}) {
        surface.clock->advance(step.after);
        EXPECT_NEAR(barWidth(), step.width, 1) << "at " << std::chrono::duration<double>(surface.clock->now().time_since_epoch()).count();
    }
}

TEST(Composition, PullsThatFindNothingNewCostNothing) {
    Surface surface(30, 30);
    surface.root->setBackgroundColour(red);
    (void)surface.pull();
    // Both counters are read after the first pull has drawn, so a later rise means a further
    // composition.
    const auto first = surface.compositions();
    const auto counter = surface.server.surface(surface.context->contextId())->frameCounter();
    (void)surface.pull();
    EXPECT_EQ(surface.compositions(), first);
    EXPECT_EQ(surface.server.surface(surface.context->contextId())->frameCounter(), counter);

    // Changes inside a transaction show once it commits, together.
    Transaction::begin();
    surface.root->setBackgroundColour(blue);
    auto corner = colouredLayer({{0, 0}, {10, 10}}, green);
    surface.root->addSublayer(corner);
    // The colour is still the old red, although the layer's background was set before this pull.
    expectNear(at(surface.pull(), 20, 20), {0, 0, 255, 255}, 0, "nothing committed yet");
    EXPECT_EQ(surface.compositions(), first);
    Transaction::commit();
    const Image image = surface.pull();
    expectNear(at(image, 20, 20), {255, 0, 0, 255}, 0, "blue after the commit");
    expectNear(at(image, 5, 5), {0, 255, 0, 255}, 0, "with the new sublayer");
    // The new background and the new sublayer cost one composition between them, because they
    // arrive in the same commit.
    EXPECT_EQ(surface.compositions(), first + 1);
}

TEST(Composition, ATreeThatDrawsNothingLeavesTheNewSurfaceUntouchedAndBlack) {
    Surface surface(30, 30);
    // A display layer with no frame yet draws nothing, like an empty root.
    auto video = DisplayLayer::create();
    video->setFrame({{0, 0}, {30, 30}});
    surface.root->addSublayer(video);
    const Image first = surface.pull();
    // The pull succeeds and gives an image, but with nothing to draw it counts as neither a
    // composition nor a new frame.
    EXPECT_EQ(surface.compositions(), 0u);
    EXPECT_EQ(surface.server.surface(surface.context->contextId())->frameCounter(), 0u);
    expectNear(at(first, 15, 15), {0, 0, 0, 255}, 0, "a new surface is opaque black");

    surface.root->setBackgroundColour(red);
    expectNear(at(surface.pull(), 15, 15), {0, 0, 255, 255}, 0, "red once the tree draws");
    EXPECT_EQ(surface.compositions(), 1u);
    // The tree again draws nothing, but the surface still holds red. This pull therefore has to
    // compose once more to clear it, unlike the first one.
    surface.root->setBackgroundColour(Colour{0, 0, 0, 0});
    expectNear(at(surface.pull(), 15, 15), {0, 0, 0, 255}, 0, "black again, drawn this time");
    EXPECT_EQ(surface.compositions(), 2u);
}

TEST(Composition, AutoresizingSublayersFollowTheirSuperlayer) {
    auto parent = Layer::create();
    parent->setFrame({{0, 0}, {100, 50}});
    auto child = Layer::create();
    child->setFrame({{0, 0}, {100, 50}});
    child->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
    // The two flags are bits 2 and 16, which makes 18.
    EXPECT_EQ(child->autoresizingMask(), 18u);
    auto fixed = Layer::create();
    fixed->setFrame({{10, 10}, {5, 5}});
    parent->addSublayer(child);
    parent->addSublayer(fixed);
    // The parent grows by 60 and 40 points; the child with both flags takes up that growth, and
    // the layer without a mask keeps its frame.
    parent->setBounds({{0, 0}, {160, 90}});
    EXPECT_EQ(child->frame(), (Rect{{0, 0}, {160, 90}}));
    EXPECT_EQ(fixed->frame(), (Rect{{10, 10}, {5, 5}}));

    // Tree edits: a layer moves between superlayers and never into its own subtree.
    auto other = Layer::create();
    // Adding the child elsewhere also takes it out of its old parent, which is left with the fixed
    // layer.
    other->addSublayer(child);
    EXPECT_EQ(child->superlayer(), other);
    EXPECT_EQ(parent->sublayers().size(), 1u);
    // The child already sits under this layer, so accepting the call would close a cycle; it is
    // ignored and the child stays without sublayers.
    child->addSublayer(other);
    EXPECT_TRUE(child->sublayers().empty());
    child->removeFromSuperlayer();
    EXPECT_EQ(child->superlayer(), nullptr);
    EXPECT_TRUE(other->sublayers().empty());
}

class VideoComposition : public ::testing::Test {
protected:
    // The clip is written once for the suite. The folder is held by pointer because it has to
    // outlive each single test and be released in the matching teardown.
    static void SetUpTestSuite() {
        folder = new test::TemporaryFolder();
        clip = new std::filesystem::path(*folder / "four-by-three.mp4");
        auto written = test::ClipGenerator::writeClip(*clip, {.size = {64, 48}, .frameCount = 30});
        ASSERT_TRUE(written) << written.error().message;
    }
    static void TearDownTestSuite() {
        delete clip;
        delete folder;
    }
    static inline test::TemporaryFolder* folder = nullptr;
    static inline std::filesystem::path* clip = nullptr;
};

TEST_F(VideoComposition, AspectFillOfAFourByThreeClipOnASixteenByNineSurface) {
    Surface surface(160, 90);
    // The display layer, its timebase and the render server share one clock, so they agree on the
    // current time.
    auto display = DisplayLayer::create({.clock = surface.clock});
    display->setFrame({{0, 0}, {160, 90}});
    display->setVideoGravity(ContentsGravity::resizeAspectFill);
    auto timebase = media::Timebase::create(surface.clock);
    display->setControlTimebase(timebase);
    surface.root->addSublayer(display);
    EXPECT_EQ(surface.pull().pixel(80, 45), (Bgra{0, 0, 0, 255})) << "nothing decoded yet: black";

    for (const auto& sample : test::readAllSamples(*clip)) display->sampleBufferRenderer()->enqueue(sample);
    // 12/30 s is the time of frame 12. The clock is not advanced in this test, so the position
    // stays there for both pulls that follow.
    timebase->setTime(media::MediaTime(12, 30));
    // Decoding is waited for before the clock's queue runs, so that work the decoder leaves on the
    // clock is done by the time of the pull.
    display->sampleBufferRenderer()->waitUntilDecoderIdle();
    surface.clock->runUntilIdle();
    const Image shown = surface.pull();

    // What aspect fill means: the frame scaled to cover the width (160 x 120), its middle 90 rows.
    auto frame = display->sampleBufferRenderer()->displayedFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(test::frameNumberOf(frame), 12);
    Image whole(frame->size());
    media::VideoFrameScaler scaler;
    ASSERT_TRUE(scaler.draw(*frame, {0, 0, 64, 48}, {whole.pixels(), whole.stride(), whole.size()}));
    // Covering 160 columns takes a scale of 160 / 64 = 2.5, so 48 rows become 120. Of the 30
    // surplus rows 15 go at the top and 15 at the bottom, hence the y + 15 in the comparison.
    auto expected = ImageScaler::scaled(whole, {160, 120});
    ASSERT_TRUE(expected);
    long difference = 0;
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 160; ++x) {
            const Bgra a = shown.pixel(x, y);
            const Bgra b = expected->pixel(x, y + 15);
            difference += std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
        }
    }
    // The sum is averaged over 160 * 90 * 3 = 43200 channel values, because two scaling paths need
    // not agree to the last bit. A frame shifted or stretched as a whole would raise the average.
    EXPECT_LT(difference / (160 * 90 * 3), 6) << "the surface shows the frame's middle, cut at top and bottom";
    // Aspect fit would have left bars at the sides.
    display->setVideoGravity(ContentsGravity::resizeAspect);
    // Fitting scales by 90 / 48 = 1.875 to 120 x 90, which leaves a bar of 20 columns on each
    // side. Column 5 lies in the left bar, and the last check shows that the same pixel had
    // picture in it under aspect fill.
    const Image fitted = surface.pull();
    EXPECT_EQ(fitted.pixel(5, 45), (Bgra{0, 0, 0, 255}));
    EXPECT_NE(shown.pixel(5, 45), (Bgra{0, 0, 0, 255}));
}

}  // namespace
}  // namespace orvane::platform::graphics
