/*
 * Checks surfaces whose pixels are shared through a memory descriptor, from a single writer and
 * reader up to a render server and its hosts. A writer draws into a buffer that is not on show and
 * publishes it when its access object goes away; readers map the descriptor and copy out the
 * latest published frame with its number. The middle tests cover copying into foreign memory and
 * refusing descriptors that hold no proper surface. The last one runs the whole path: a layer is
 * set on a context, a host gets the surface and a channel, and each pull brings the surface up to
 * date.
 */
#include "platform/graphics/SharedSurface.h"

#include "platform/dispatch/ManualClock.h"
#include "platform/graphics/RenderServer.h"
#include "platform/graphics/SurfaceChannel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace orvane::platform::graphics {
namespace {

using namespace std::chrono_literals;

// Publishes one frame of a single colour: the frame goes out when access is destroyed at the end
// of the function, so all pixels have to be written before that. Rows are reached through the
// region, since they may lie further apart than their pixels need.
void paint(SharedSurface& surface, Bgra colour) {
    auto access = surface.beginWriting();
    const PixelRegion& region = access.region();
    for (int y = 0; y < region.size.height; ++y) {
        for (int x = 0; x < region.size.width; ++x) std::memcpy(region.row(y) + 4 * x, &colour, 4);
    }
}

TEST(SharedSurface, ReadersSeeWhatWasPublishedInTheirOwnMapping) {
    auto surface = SharedSurface::create({5, 3});
    ASSERT_TRUE(surface) << surface.error().message;
    auto reader = SharedSurface::map((*surface)->descriptor());
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_FALSE((*reader)->isWritable());
    EXPECT_EQ((*reader)->size(), (PixelSize{5, 3}));

    // Starts at 99 so that the 0 expected below can only come from the call. A surface made from a
    // size alone counts no frame as published.
    std::uint64_t frame = 99;
    auto initial = (*reader)->copyLatestFrame(&frame);
    ASSERT_TRUE(initial);
    EXPECT_EQ(frame, 0u);
    EXPECT_EQ(initial->pixel(4, 2), (Bgra{0, 0, 0, 255})) << "a new surface is opaque black";

    // Three frames are more than the two buffers, so one of them is drawn over again before the
    // reader looks. Only the last shade, 30, may be seen.
    for (std::uint8_t shade : {10, 20, 30}) paint(**surface, {shade, 1, 2, 255});
    auto latest = (*reader)->copyLatestFrame(&frame);
    ASSERT_TRUE(latest);
    EXPECT_EQ(frame, 3u);
    EXPECT_EQ((*reader)->frameCounter(), 3u);
    EXPECT_EQ(latest->pixel(2, 1), (Bgra{30, 1, 2, 255}));

    // An unpublished frame in progress is not seen.
    {
        // The inner scope keeps the write open while the reader copies. Leaving it publishes the
        // frame, which is why the same read gives 0x7F right after.
        auto access = (*surface)->beginWriting();
        std::memset(access.baseAddress(), 0x7F, access.bytesPerRow());
        EXPECT_EQ((*reader)->copyLatestFrame()->pixel(0, 0), (Bgra{30, 1, 2, 255}));
    }
    EXPECT_EQ((*reader)->copyLatestFrame()->pixel(0, 0), (Bgra{0x7F, 0x7F, 0x7F, 0x7F}));
}

TEST(SharedSurface, ASurfaceMadeFromAPictureShowsItAsItsFirstFrame) {
    Image picture({7, 4});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) picture.setPixel(x, y, {static_cast<std::uint8_t>(x * 30), static_cast<std::uint8_t>(y * 60), 9, 255});
    // The picture itself counts as frame 1, unlike the black start of a surface made from a size,
    // which is frame 0.
    auto surface = SharedSurface::create(picture);
    ASSERT_TRUE(surface) << surface.error().message;
    auto reader = SharedSurface::map((*surface)->descriptor());
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ((*reader)->size(), (PixelSize{7, 4}));
    std::uint64_t frame = 99;
    auto shown = (*reader)->copyLatestFrame(&frame);
    ASSERT_TRUE(shown);
    EXPECT_EQ(frame, 1u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) ASSERT_EQ(shown->pixel(x, y), picture.pixel(x, y)) << x << "," << y;

    // A writer may still draw the next frame over the other buffer.
    paint(**surface, {1, 2, 3, 255});
    EXPECT_EQ((*reader)->copyLatestFrame(&frame)->pixel(6, 3), (Bgra{1, 2, 3, 255}));
    EXPECT_EQ(frame, 2u);
    EXPECT_FALSE(SharedSurface::create(Image()));
}

TEST(SharedSurface, CopiesIntoMemoryOfTheCallersOnlyOfTheSurfacesSize) {
    auto surface = SharedSurface::create({4, 2});
    ASSERT_TRUE(surface) << surface.error().message;
    paint(**surface, {40, 50, 60, 255});
    // Rows further apart than the surface's: a window's segment, say.
    std::vector<std::uint8_t> memory(2 * 24, 0xEE);
    std::uint64_t frame = 0;
    ASSERT_TRUE((*surface)->copyLatestFrameInto({memory.data(), 24, {4, 2}}, &frame));
    EXPECT_EQ(frame, 1u);
    // 24 skips the first row and 12 the three pixels before the last; blue comes first in a pixel,
    // hence 40.
    EXPECT_EQ(memory[24 + 12], 40) << "the last pixel of the second row";
    // Four pixels take 16 bytes, so byte 16 is the first of the 8 between the rows.
    EXPECT_EQ(memory[16], 0xEE) << "the gap after a row is left alone";
    // A target of another size is refused outright, neither cropped nor scaled, and so is one
    // without memory.
    EXPECT_FALSE((*surface)->copyLatestFrameInto({memory.data(), 24, {3, 2}}));
    EXPECT_FALSE((*surface)->copyLatestFrameInto({nullptr, 16, {4, 2}}));
}

TEST(SharedSurface, RefusesMemoryThatIsNoSurface) {
    EXPECT_FALSE(SharedSurface::create({0, 10}));
    EXPECT_FALSE(SharedSurface::create({SharedSurface::maximumSide + 1, 1}));
    EXPECT_FALSE(SharedSurface::map(FileDescriptor()));

    // Unsealed memory could be shrunk under the reader.
    FileDescriptor unsealed(memfd_create("test", MFD_CLOEXEC));
    ASSERT_EQ(ftruncate(unsealed.get(), 1 << 16), 0);
    EXPECT_FALSE(SharedSurface::map(unsealed));

    // Sealed but not a surface, or a header claiming more than there is.
    auto sealed = [](std::size_t size, const std::function<void(std::uint8_t*)>& fill) {
        FileDescriptor memory(memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        EXPECT_EQ(ftruncate(memory.get(), static_cast<off_t>(size)), 0);
        auto* bytes = static_cast<std::uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory.get(), 0));
        fill(bytes);
        munmap(bytes, size);
        EXPECT_EQ(fcntl(memory.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
        return memory;
    };
    // Fresh memory of this kind reads as zeros, so there is no header to find.
    EXPECT_FALSE(SharedSurface::map(sealed(8192, [](std::uint8_t*) {})));
    auto real = SharedSurface::create({64, 64});
    ASSERT_TRUE(real);
    // Borrows the header of a real surface by mapping its first 64 bytes, so that the forged
    // memory differs only in how much lies behind the header.
    auto* header = static_cast<const std::uint8_t*>(mmap(nullptr, 64, PROT_READ, MAP_SHARED, (*real)->descriptor().get(), 0));
    std::vector<std::uint8_t> copied(header, header + 64);
    munmap(const_cast<std::uint8_t*>(header), 64);
    // One frame of 64 x 64 pixels alone needs 16384 bytes, twice what is there; accepting the
    // header would let reads run past the end.
    EXPECT_FALSE(SharedSurface::map(sealed(8192, [&](std::uint8_t* bytes) { std::memcpy(bytes, copied.data(), 64); })))
        << "a 64 x 64 header over 8 KiB";
}

TEST(SharedSurface, HostsGetTheContextsSurfaceAndPullFramesOnTheirChannel) {
    RenderServer server(std::make_shared<dispatch::ManualClock>());
    auto context = server.createContext();
    EXPECT_NE(context->contextId(), 0u);
    EXPECT_NE(server.createContext()->contextId(), context->contextId());
    EXPECT_FALSE(server.surfaceEndpoint(context->contextId())) << "no layer yet";

    auto root = Layer::create();
    // 8 x 6 points at a scale of 2 make the 16 x 12 pixels expected of the surface. The layer has
    // to be set on the context before an endpoint can be had.
    root->setFrame({{0, 0}, {8, 6}});
    root->setContentsScale(2);
    root->setBackgroundColour(Colour{0, 0, 1, 1});
    context->setLayer(root);
    auto endpoint = server.surfaceEndpoint(context->contextId());
    ASSERT_TRUE(endpoint) << endpoint.error().message;
    auto mapped = SharedSurface::map(endpoint->surface);
    ASSERT_TRUE(mapped) << mapped.error().message;
    EXPECT_EQ((*mapped)->size(), (PixelSize{16, 12})) << "the root's bounds at its scale";
    EXPECT_EQ((*mapped)->frameCounter(), 0u) << "nothing is composited before a pull";

    // The pull is what triggers compositing; it returns the number of the frame now on show. The
    // layer's blue reads as {255, 0, 0, 255} because pixels keep blue first.
    auto frame = SurfaceChannel::pullFrame(endpoint->pullChannel, 5s);
    ASSERT_TRUE(frame) << frame.error().message;
    EXPECT_EQ(*frame, 1u);
    EXPECT_EQ((*mapped)->copyLatestFrame()->pixel(15, 11), (Bgra{255, 0, 0, 255}));
    // A pull without changes repeats the old number, so a host can tell that it has nothing new to
    // draw.
    EXPECT_EQ(*SurfaceChannel::pullFrame(endpoint->pullChannel, 5s), 1u) << "nothing changed";

    // Through the server's socket, as a host in another process asks.
    EXPECT_FALSE(SurfaceChannel::requestSurface(server.socketName(), 12345, std::nullopt, 5s)) << "no such context";
    auto remote = SurfaceChannel::requestSurface(server.socketName(), context->contextId(), std::nullopt, 5s);
    ASSERT_TRUE(remote) << remote.error().message;
    auto remoteMapping = SharedSurface::map(remote->surface);
    ASSERT_TRUE(remoteMapping) << remoteMapping.error().message;
    // Changed after the host has mapped the surface: the new frame has to appear in the mapping it
    // already holds. The number goes on from the pull on the other channel, as both endpoints
    // serve the same context.
    root->setBackgroundColour(Colour{1, 0, 0, 1});
    EXPECT_EQ(*SurfaceChannel::pullFrame(remote->pullChannel, 5s), 2u);
    EXPECT_EQ((*remoteMapping)->copyLatestFrame()->pixel(0, 0), (Bgra{0, 0, 255, 255}));

    // Options name the display; an invalidated context's channel closes.
    plist::Dictionary options;
    options.set("displayId", plist::Value(3));
    EXPECT_EQ(server.createContext(options)->displayId(), 3u);
    // Ends the context for everyone: the channel handed out directly, the one sent through the
    // socket and a pull on the server itself all fail from here on, so this has to stay last.
    context->invalidate();
    EXPECT_FALSE(context->isValid());
    EXPECT_FALSE(SurfaceChannel::pullFrame(endpoint->pullChannel, 5s));
    EXPECT_FALSE(SurfaceChannel::pullFrame(remote->pullChannel, 5s));
    EXPECT_FALSE(server.pull(context->contextId()));
}

}  // namespace
}  // namespace orvane::platform::graphics
