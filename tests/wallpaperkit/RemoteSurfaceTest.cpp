/*
 * Runs both ends of a wallpaper connection in one process and checks that pixels drawn on one side
 * can be read on the other. The fixture listens on a socket in a temporary folder and answers two
 * selectors. In the first test the client acquires a context number, uses it to request a surface,
 * and then pulls a frame before copying it out. In the second, the reply itself carries the
 * descriptor of a finished surface, which the client adopts without asking for anything more.
 */
#include "platform/wallpaperkit/RemoteSurface.h"

#include "platform/graphics/RenderServer.h"
#include "platform/wallpaperkit/ExtensionClient.h"
#include "platform/wallpaperkit/HostObjects.h"
#include "platform/wallpaperkit/Listener.h"
#include "platform/wallpaperkit/SurfaceReference.h"
#include "platform/wallpaperkit/WallpaperProtocols.h"
#include "tests/fixtures/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orvane::platform::wallpaperkit {
namespace {

using namespace std::chrono_literals;
using graphics::Bgra;
using graphics::Colour;

// The extension's end: acquire answers with a context of this process's render server whose
// root is blue; snapshot answers with a green snapshot surface.
struct SurfaceExtension {
    // The layer and the snapshot are finished before the listener starts, so the first request
    // already finds something to answer with.
    SurfaceExtension() {
        // The layer is 32 by 18, half the 64 by 36 surface that the first test requests in each
        // direction.
        root->setFrame({{0, 0}, {32, 18}});
        root->setBackgroundColour(Colour{0, 0, 1, 1});
        context->setLayer(root);
        auto made = graphics::SharedSurface::create({4, 4});
        EXPECT_TRUE(made);
        snapshot = *made;
        {
            // The inner block ends the write access as soon as the pixels are in, before the
            // surface is offered to a client.
            auto access = snapshot->beginWriting();
            // The channels are in the order blue, green, red, alpha, so opaque green is 0, 255, 0,
            // 255.
            const Bgra green{0, 255, 0, 255};
            // Each row is addressed through row(y) and each pixel takes 4 bytes, so the loop does
            // not depend on how far apart the rows lie in memory.
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) std::memcpy(access.region().row(y) + 4 * x, &green, 4);
        }
        // The callback and the request handler inside it keep a pointer to this fixture, so it
        // must stay in place while connections are open.
        auto listening = Listener::listen(folder.path() / "run" / "extension.sock", [this](Connection connection) {
            connection.setExportedInterface(makeWallpaperExtensionInterface());
            connection.setRemoteInterface(makeWallpaperExtensionProxyInterface());
            connection.setExportedHandler([this](IncomingRequest request) {
                if (request.selector == "acquireWithId:request:reply:") {
                    // The reply holds a value and then a null in the place of the error. Just the
                    // context's number is sent here; the surface is requested separately.
                    request.reply.reply({ReflectedValue::object("WallpaperRemoteContextXPC",
                                                                {property("box", ReflectedValue::uint32(context->contextId()))}),
                                         ReflectedValue::null()});
                } else if (request.selector == "snapshotWithId:reply:") {
                    SurfaceReference reference(snapshot);
                    request.reply.reply({ReflectedValue::object("WallpaperSnapshotXPC", {property("surface", reference.reflect())}),
                                         ReflectedValue::null()});
                }
            });
            // Resuming comes last, when both interfaces and the handler are in place, so requests
            // are not taken up by a half-configured connection.
            connection.resume();
            // Kept so that the destructor can close it.
            connections.push_back(connection);
            return true;
        });
        EXPECT_TRUE(listening) << listening.error().message;
        listener = std::move(*listening);
    }
    // The listener goes first so that no new connection is added to the list while the loop walks
    // it. The connections are then invalidated while the context and snapshot their handlers use
    // still exist.
    ~SurfaceExtension() {
        listener.reset();
        for (auto& connection : connections) connection.invalidate();
    }

    test::TemporaryFolder folder;
    std::shared_ptr<graphics::RemoteContext> context = graphics::RemoteContext::remoteContext();
    std::shared_ptr<graphics::Layer> root = graphics::Layer::create();
    std::shared_ptr<graphics::SharedSurface> snapshot;
    std::vector<Connection> connections;
    std::unique_ptr<Listener> listener;
};

TEST(RemoteSurface, TheHostMapsTheAcquiredContextsSurfaceAndPullsFrames) {
    SurfaceExtension extension;
    auto client = ExtensionClient::connect(extension.folder.path() / "run" / "extension.sock");
    ASSERT_TRUE(client) << client.error().message;
    auto acquired = client->call("acquireWithId:request:reply:",
                                 {host::wallpaperID(Uuid::random()), ReflectedValue::object("WallpaperCreationRequestXPC", {})});
    ASSERT_TRUE(acquired) << acquired.error().message;
    // The result is optional because the reply may not contain a context number, hence the check
    // before it is used.
    const auto contextId = host::remoteContextId(acquired->at(0));
    ASSERT_TRUE(contextId);

    auto surface = RemoteSurface::request(*client, *contextId, graphics::PixelSize{64, 36});
    ASSERT_TRUE(surface) << surface.error().message;
    EXPECT_TRUE(surface->canPull());
    EXPECT_EQ(surface->size(), (graphics::PixelSize{64, 36}));
    auto frame = surface->pull();
    ASSERT_TRUE(frame) << frame.error().message;
    // The first pull yields frame number 1.
    EXPECT_EQ(*frame, 1u);
    auto image = surface->copyFrame();
    ASSERT_TRUE(image);
    // The last pixel of the 64 by 36 surface is checked: it is blue just if the 32 by 18 layer was
    // scaled up to fill the whole size.
    EXPECT_EQ(image->pixel(63, 35), (Bgra{255, 0, 0, 255}));

    // Invalidating on the extension's side has to reach a surface the host has already mapped as
    // well as new requests for the same number.
    extension.context->invalidate();
    EXPECT_FALSE(surface->pull()) << "an invalidated context gives no more frames";
    EXPECT_FALSE(RemoteSurface::request(*client, *contextId));
}

TEST(RemoteSurface, SnapshotSurfacesTravelWithTheReply) {
    SurfaceExtension extension;
    auto client = ExtensionClient::connect(extension.folder.path() / "run" / "extension.sock");
    ASSERT_TRUE(client) << client.error().message;
    auto reply = client->call("snapshotWithId:reply:", {host::wallpaperID(Uuid::random())});
    ASSERT_TRUE(reply) << reply.error().message;
    // Points into the reply, so the reply has to stay alive until the surface has been adopted.
    const ReflectedValue* surfaceValue = nullptr;
    reply->at(0).forEachStoredProperty([&](const std::optional<std::string>& label, const ReflectedValue& value) {
        if (label == "surface") surfaceValue = &value;
        // Returning true keeps the walk going over the remaining properties.
        return true;
    });
    ASSERT_NE(surfaceValue, nullptr);
    ASSERT_NE(surfaceValue->asDescriptor(), nullptr);
    auto snapshot = RemoteSurface::adopt(*surfaceValue->asDescriptor()->descriptor);
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    // An adopted surface comes from a bare descriptor, with no client or context to ask for new
    // frames, so its content can be copied but not pulled.
    EXPECT_FALSE(snapshot->canPull());
    EXPECT_EQ(snapshot->copyFrame()->pixel(2, 2), (Bgra{0, 255, 0, 255}));
}

}  // namespace
}  // namespace orvane::platform::wallpaperkit
