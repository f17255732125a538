#pragma once
// A wallpaper surface on the manual clock: a remote context of a render server of its own whose
// root layer a renderer plays into, read back the way the host reads it (pull a frame, copy
// the shared surface, read the frame number the picture shows). Time moves only when a test
// moves it; after each move the harness lets every decoder finish and runs what that made
// ready, so each read sees a settled picture.

#include "AurivexExtension/VideoRenderer.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/graphics/Layer.h"
#include "platform/graphics/RenderServer.h"
#include "tests/extension_playback/PlaybackClips.h"
#include "tests/extension_service/InProcessHome.h"
#include "tests/fixtures/FramePattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ext::testing {

class RendererHarness : public ::testing::Test {
protected:
    using Duration = platform::dispatch::Duration;
    using MediaTime = platform::media::MediaTime;

    // One frame of the test clips, rounded to the nanosecond: the error adds up to 10 us over a
    // thousand passes, far inside the half frame every read keeps from a frame's edge.
    static constexpr Duration kFrame{1'000'000'000 / PlaybackClips::kFramesPerSecond + 1};
    static constexpr platform::graphics::Rect kBounds{{0, 0}, {32, 32}};

    RendererHarness() {
        inProcessHome();
        logStart_ = extensionLogSize();
        root->setBounds(kBounds);
        context->setLayer(root);
    }

    ~RendererHarness() override {
        for (const auto& renderer : renderers_) {
            if (!renderer->isStopped()) renderer->stop();
        }
    }

    const PlaybackClips& clips() const { return PlaybackClips::shared(); }

    std::shared_ptr<VideoRenderer> make(const std::filesystem::path& clip,
                                        std::shared_ptr<const platform::graphics::Image> still = nullptr) {
        auto made = VideoRenderer::create(root, clip, std::move(still), {.clock = clock, .isScreenLocked = [this] { return locked; }});
        if (!made) {
            ADD_FAILURE() << made.error().message;
            return nullptr;
        }
        renderers_.push_back(*made);
        return *made;
    }

    // Lets every decoder of the surface finish what it can and runs what that made ready,
    // until nothing moves any more.
    // A renderer that never comes to rest (a feed racing through overdue frames) fails here
    // instead of holding the test up.
    void settle() {
        for (int round = 0;; ++round) {
            for (const auto& renderer : renderers_) {
                renderer->displayLayer()->sampleBufferRenderer()->waitUntilDecoderIdle();
                if (auto desktop = renderer->preservedDesktop()) desktop->layer()->sampleBufferRenderer()->waitUntilDecoderIdle();
            }
            if (clock->runUntilIdle() == 0) return;
            if (round == kMostSettleRounds) {
                ADD_FAILURE() << "the renderer does not come to rest";
                return;
            }
        }
    }
    static constexpr int kMostSettleRounds = 1000;

    void advance(Duration step) {
        settle();
        clock->advance(step);
        settle();
    }

    // What the host would show now.
    std::optional<int> shownFrame() {
        if (!surfaceRequested_) {
            surfaceRequested_ = static_cast<bool>(server.surfaceEndpoint(context->contextId()));
            EXPECT_TRUE(surfaceRequested_);
        }
        if (!server.pull(context->contextId())) return std::nullopt;
        auto picture = server.surface(context->contextId())->copyLatestFrame();
        // An empty surface is black, which would read as frame 0: only a picture with the
        // pattern's corner markers counts.
        if (!picture || test::FramePattern::readOrientation(*picture) != platform::graphics::ImageOrientation::up) {
            return std::nullopt;
        }
        return test::FramePattern::readFrameNumber(*picture);
    }

    // The frames shown at the middle of each of the next `count` frames, starting half a frame
    // on from a frame's start.
    std::vector<std::optional<int>> playFrames(int count) {
        std::vector<std::optional<int>> shown;
        for (int i = 0; i < count; ++i) {
            shown.push_back(shownFrame());
            advance(kFrame);
        }
        return shown;
    }

    // What the log gained since the test began.
    std::string logSinceStart() const { return extensionLogText(logStart_); }
    std::size_t logCount(std::string_view needle) const {
        const std::string text = logSinceStart();
        std::size_t count = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
        return count;
    }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::graphics::RenderServer server{clock};
    std::shared_ptr<platform::graphics::RemoteContext> context = server.createContext();
    std::shared_ptr<platform::graphics::Layer> root = platform::graphics::Layer::create();
    bool locked = false;

private:
    std::vector<std::shared_ptr<VideoRenderer>> renderers_;
    std::size_t logStart_ = 0;
    bool surfaceRequested_ = false;
};

inline std::vector<std::optional<int>> countingFrom(int first, int count) {
    std::vector<std::optional<int>> frames;
    for (int i = 0; i < count; ++i) frames.push_back(first + i);
    return frames;
}

inline std::vector<std::optional<int>> joined(std::vector<std::optional<int>> first, const std::vector<std::optional<int>>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

}  // namespace orvane::ext::testing
