/*
 * Runs the surface-png tool as a separate process against surfaces held by this one and decodes
 * the PNG it writes. The tool is told the process id and either a render context's id or a
 * descriptor number. Surfaces and contexts must stay alive here until the tool has exited.
 */
#include "platform/graphics/PngCodec.h"
#include "platform/graphics/RenderServer.h"
#include "platform/system/ProcessRunner.h"
#include "tests/fixtures/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace orvane::platform::graphics {
namespace {

// ORVANE_STAGE_DIR comes from the build, so the tool must be staged there before these tests run.
const std::filesystem::path tool = std::filesystem::path(ORVANE_STAGE_DIR) / "platform" / "bin" / "surface-png";

// A file that cannot be opened reads as no bytes and fails in decode. The failure is recorded with
// its path, and an empty Image is returned so that the missing result is not dereferenced.
Image readPng(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto image = PngCodec::decode(bytes);
    EXPECT_TRUE(image) << path;
    return image ? *image : Image();
}

TEST(SurfacePngTool, WritesWhatASurfaceOfAnotherProcessShows) {
    test::TemporaryFolder folder;
    // A context of this process's render server, asked for by id: the tool pulls a frame first.
    auto context = RemoteContext::remoteContext();
    auto root = Layer::create();
    root->setFrame({{0, 0}, {12, 8}});
    root->setBackgroundColour(Colour{1, 0.5, 0, 1});
    context->setLayer(root);
    const auto byContext = folder / "context.png";
    auto ran = system::ProcessRunner::run(tool, {byContext.string(), "--pid", std::to_string(getpid()), "--context",
                                                 std::to_string(context->contextId())});
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_TRUE(ran->exitedWith(0)) << ran->output;
    const Image composed = readPng(byContext);
    EXPECT_EQ(composed.size(), (PixelSize{12, 8}));
    // Green 0.5 of 255 is 127.5, rounded up to 128; the order is blue, green, red, alpha.
    EXPECT_EQ(composed.pixel(6, 4), (Bgra{0, 128, 255, 255}));

    // Any surface this process holds, by its descriptor number.
    auto surface = SharedSurface::create({3, 2});
    ASSERT_TRUE(surface);
    {
        auto access = (*surface)->beginWriting();
        // Covers both rows, with any padding at their ends. Alpha becomes 200 too, so the PNG must
        // keep translucency. The frame is published at the closing brace, before the tool starts.
        std::fill(access.baseAddress(), access.baseAddress() + access.bytesPerRow() * 2, std::uint8_t{200});
    }
    const auto byDescriptor = folder / "descriptor.png";
    ran = system::ProcessRunner::run(tool, {byDescriptor.string(), "--pid", std::to_string(getpid()), "--fd",
                                            std::to_string((*surface)->descriptor().get())});
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_TRUE(ran->exitedWith(0)) << ran->output;
    EXPECT_EQ(readPng(byDescriptor).pixel(2, 1), (Bgra{200, 200, 200, 200}));

    // What is not a surface is refused with a message, and nothing is written.
    const auto refused = folder / "refused.png";
    // Descriptor 0 is this process's standard input, which is open to question as a surface but
    // holds none.
    ran = system::ProcessRunner::run(tool, {refused.string(), "--pid", std::to_string(getpid()), "--fd", "0"});
    ASSERT_TRUE(ran);
    EXPECT_TRUE(ran->exitedWith(1)) << ran->output;
    EXPECT_NE(ran->output.find("surface-png: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(refused));
}

}  // namespace
}  // namespace orvane::platform::graphics
