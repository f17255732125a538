#pragma once
// Surface requests in one process: the policy's world (registry, library, preferences, power
// monitor, recording delivery, manual clock) with the acquisition and update bodies over it.
// The lifecycle queue and the renderers run on the world's manual clock; renderer creation
// runs on a task pool of a second manual clock, so a test decides when a creation happens
// relative to the requests around it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AurivexExtension/BMPCache.h"
#include "AurivexExtension/ColorDiag.h"
#include "AurivexExtension/Lifecycle.h"
#include "AurivexExtension/RuntimeHelpers.h"
#include "AurivexExtension/StillBisect.h"
#include "AurivexExtension/SurfaceAcquisition.h"
#include "AurivexExtension/SurfaceServices.h"
#include "AurivexExtension/SurfaceUpdate.h"
#include "AurivexExtension/VideoDiscovery.h"
#include "platform/dispatch/TaskPool.h"
#include "platform/wallpaperkit/HostObjects.h"
#include "platform/wallpaperkit/WallpaperKitFramework.h"
#include "tests/extension_policy/PolicyWorld.h"
#include "tests/fixtures/ClipGenerator.h"

namespace orvane::ext::testing {

namespace wk = platform::wallpaperkit;

// What a request body answered, once it has.
struct Answer {
    std::shared_ptr<std::optional<std::vector<wk::ReflectedValue>>> arguments =
        std::make_shared<std::optional<std::vector<wk::ReflectedValue>>>();

    wk::ReplySender sender() const {
        return wk::ReplySender::local([arguments = arguments](std::vector<wk::ReflectedValue> reply) { *arguments = std::move(reply); });
    }
    bool answered() const { return arguments->has_value(); }
    std::optional<std::uint32_t> contextId() const {
        if (!answered() || (*arguments)->empty()) return std::nullopt;
        return wk::host::remoteContextId((*arguments)->front());
    }
};

class SurfaceWorld {
public:
    SurfaceWorld() {
        auto framework = wk::WallpaperKitFramework::load(ORVANE_WALLPAPERKIT_LIBRARY);
        EXPECT_TRUE(framework) << (framework ? "" : framework.error().message);
        if (framework) installHostClassLookup([fw = *framework](std::string_view name) { return fw.lookUpClass(name); });
        logStart = extensionLogSize();
    }
    ~SurfaceWorld() {
        // Renderers still playing would keep calling into the world's clock.
        policy.registry.forEachRenderer([](const std::shared_ptr<VideoRenderer>& renderer) {
            if (!renderer->isStopped()) renderer->stop();
        });
        installHostClassLookup(nullptr);
    }

    // A playable clip in the library under `id`.
    void addClip(const std::string& id, int firstFrameNumber = 0) {
        const auto folder = policy.library.videosDir() / id;
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(test::ClipGenerator::writeClip(
            folder / "video.mp4", {.size = {32, 32}, .frameRateNumerator = 15, .frameCount = 30, .firstFrameNumber = firstFrameNumber}));
        nlohmann::json record = {{"id", id},    {"name", "Clip " + id}, {"filename", "video.mp4"}, {"duration", 2.0},
                                 {"fps", 15.0}, {"resolution", {32, 32}}, {"dateAdded", 100.0}};
        test::writeText(folder / "metadata.json", record.dump());
        policy.library.scan();
    }

    // Sends an acquire of the surface on `display` with `choice` and runs the lifecycle queue.
    Answer acquire(const Uuid& surface, std::optional<std::string> choice, std::uint32_t display = 1) {
        Answer answer;
        wk::host::ChoiceIdentity identity;
        if (choice) identity = wk::host::extensionChoice(std::string(platform::paths::kExtensionBundleIdentifier), *choice);
        const auto request =
            wk::host::creationRequest(identity, wk::host::Destination{{32, 32}, 1.0, display}, false, std::nullopt);
        lifecycle.async([this, surface, request, sender = answer.sender()] {
            acquisition.acquireBody(wk::host::wallpaperID(surface), request, sender, connection, 4242);
        });
        policy.clock->runUntilIdle();
        return answer;
    }

    Answer invalidate(const Uuid& surface) {
        Answer answer;
        lifecycle.async([this, surface, sender = answer.sender()] {
            const auto id = wk::host::wallpaperID(surface);
            update.invalidateBody(&id, sender);
        });
        policy.clock->runUntilIdle();
        return answer;
    }

    Answer sendUpdate(const std::string& mode, const std::string& activity = "active") {
        Answer answer;
        lifecycle.async([this, request = wk::host::updateRequest(mode, activity), sender = answer.sender()] {
            update.updateBody(&request, sender, connection, 4242);
        });
        policy.clock->runUntilIdle();
        return answer;
    }

    // Runs pending renderer creations, then what they queued on the world's clock.
    void runTasks() {
        for (int round = 0; round < 100; ++round) {
            if (taskClock->runUntilIdle() + policy.clock->runUntilIdle() == 0) return;
        }
        ADD_FAILURE() << "the tasks do not come to rest";
    }

    // Moves the lifecycle queue's clock and runs what became due.
    void advance(platform::dispatch::Duration step) {
        policy.clock->advance(step);
        policy.clock->runUntilIdle();
    }

    std::optional<ActiveWallpaper> entry(const Uuid& surface, std::uint32_t display = 1) const {
        return policy.registry.context(DisplayKey{display, surface});
    }

    std::size_t logCount(std::string_view needle) const {
        const std::string text = extensionLogText(logStart);
        std::size_t count = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
        return count;
    }

    PolicyWorld policy;
    std::size_t logStart = 0;
    std::shared_ptr<platform::dispatch::ManualClock> taskClock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::TaskPool tasks{taskClock};
    BMPCache stillCache{policy.registry, tasks, policy.log};
    VideoDiscovery discovery{{policy.library, policy.registry, policy.prefs, policy.power, std::nullopt}};
    platform::dispatch::DispatchQueue lifecycle = Lifecycle::makeQueue(policy.clock);
    Lifecycle::Teardowns teardowns{lifecycle, policy.registry};
    ColorDiag colorDiag{policy.documents};
    StillBisect stillBisect{policy.documents, policy.clock};
    SurfaceServices services{
        .registry = policy.registry,
        .discovery = discovery,
        .stillCache = stillCache,
        .prefs = policy.prefs,
        .power = policy.power,
        .lifecycleQueue = lifecycle,
        .teardowns = teardowns,
        .tasks = tasks,
        .colorDiag = colorDiag,
        .stillBisect = stillBisect,
        .rendererClock = policy.clock,
        .delivery = policy.recorder.delivery(),
    };
    SurfaceAcquisition acquisition{services};
    SurfaceUpdate update{services};
    SurfaceConnectionState connection;
};

}  // namespace orvane::ext::testing
