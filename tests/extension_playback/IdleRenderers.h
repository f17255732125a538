#pragma once
// Real renderers for tests that only need renderers to exist (the registry's, the policy's):
// each is built into a layer tree of its own, which this keeps alive as a surface's entry
// keeps its root layer, and is never started. They share one tiny clip, written once per
// test program.

#include "AurivexExtension/VideoRenderer.h"
#include "platform/graphics/Layer.h"
#include "tests/fixtures/ClipGenerator.h"
#include "tests/fixtures/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace orvane::ext::testing {

class IdleRenderers {
public:
    std::shared_ptr<VideoRenderer> make() {
        auto& root = roots_.emplace_back(platform::graphics::Layer::create());
        root->setBounds({{0, 0}, {16, 16}});
        auto made = VideoRenderer::create(root, clip(), nullptr);
        EXPECT_TRUE(made) << (made ? "" : made.error().message);
        return made ? *made : nullptr;
    }

private:
    static const std::filesystem::path& clip() {
        static const test::TemporaryFolder folder;
        static const std::filesystem::path path = [] {
            auto written = folder / "idle.mp4";
            EXPECT_TRUE(test::ClipGenerator::writeClip(written, {.size = {16, 16}, .frameCount = 2}));
            return written;
        }();
        return path;
    }

    std::vector<std::shared_ptr<platform::graphics::Layer>> roots_;
};

}  // namespace orvane::ext::testing
