// What a new surface shows before its first video frame, and the pictures snapshot requests
// answer with, read back the way the host reads them (the surface it maps), on numbered clips
// and the manual clock.

#include <chrono>
#include <cstdint>
#include <set>

#include "AurivexExtension/SnapshotCreation.h"
#include "AurivexExtension/WallpaperXPCHandler.h"
#include "common/AtomicFile.h"
#include "platform/graphics/BmpCodec.h"
#include "platform/graphics/RenderServer.h"
#include "platform/wallpaperkit/RemoteSurface.h"
#include "tests/extension_surfaces/SurfaceWorld.h"
#include "tests/fixtures/FramePattern.h"

namespace orvane::ext::testing {
namespace {

namespace fs = std::filesystem;
using platform::graphics::PixelSize;
using platform::graphics::RenderServer;
using platform::media::MediaTime;
using wk::ReflectedValue;

const std::string kVideo = "11111111-2222-4333-8444-555555555555";
constexpr int kFirstFrame = 100;  // the library clip's frames show 100..129, 15 per second
// Lies outside the clip's 100..129, so a number read off the surface tells at once whether the
// still or a video frame is showing.
constexpr int kCachedStill = 4242;
constexpr std::int64_t kSecond = 1'000'000'000;

// The time of the middle of frame `index` of the library clip, on a nanosecond timeline.
MediaTime middleOfFrame(int index) { return MediaTime((2 * index + 1) * kSecond / 30, 1'000'000'000); }

// Two manual clocks drive these tests. `world.taskClock` runs renderer creation and snapshot work,
// `world.policy.clock` runs the lifecycle queue and the renderers. Running one without the other
// freezes a surface between two steps, which is how the tests look at it before its first frame.
// Pictures carry a frame number, so a comparison of numbers shows which picture was seen.
class SnapshotRequestTest : public ::testing::Test {
protected:
    // The body runs after the member initialisers, so `cacheFolder` already has its path and
    // `cacheStill` finds a folder to write into.
    SnapshotRequestTest() { fs::create_directories(cacheFolder); }

    // A cached still of `kVideo` made for another display size than the one acquired below.
    void cacheStill(int frameNumber) {
        // The picture is 32x32 although the file name will say 64x64. The name alone makes it a
        // still of another display size.
        auto bytes = platform::graphics::BmpCodec::encode(test::FramePattern::make({32, 32}, frameNumber));
        ASSERT_TRUE(bytes);
        // The name starts with the hash of the video id, then gives width and height. The
        // refreshed still is later recognised by the same prefix followed by 32-32.
        const fs::path file = cacheFolder / (BMPCache::videoHash(kVideo) + "-64-64-0-0000000000000000.bmp");
        ASSERT_TRUE(writeFileAtomically(file, std::span<const std::uint8_t>(*bytes)));
    }

    // An acquire that lends the cache folder, its body run on the lifecycle queue.
    Answer acquireWithCache(const Uuid& surface) {
        Answer answer;
        // Unlike `SurfaceWorld::acquire`, which passes no URL, this request hands over the cache
        // folder, so the acquire can find a still there and write a new one.
        const auto request = wk::host::creationRequest(
            wk::host::extensionChoice(platform::paths::kExtensionBundleIdentifier, kVideo),
            wk::host::Destination{{32, 32}, 1.0, 1}, false, wk::Url::fileUrl(cacheFolder.string()));
        // Surface, request and sender are captured by value because the body runs later from the
        // queue. The sender shares its storage with `answer`, so a reply sent after this method
        // returns still shows up in the returned copy.
        world.lifecycle.async([this, surface, request, sender = answer.sender()] {
            world.acquisition.acquireBody(wk::host::wallpaperID(surface), request, sender, world.connection, 4242);
        });
        // The task clock is left alone on purpose: the renderer creation stays queued until the
        // test runs it.
        world.policy.clock->runUntilIdle();
        return answer;
    }

    // The number the host sees on the surface of `contextId` now.
    std::optional<int> shownFrame(std::uint32_t contextId) {
        auto& server = RenderServer::shared();
        // A surface the server does not hold yet is asked for by its endpoint first. Later calls
        // for the same context skip this and just pull the newest frame.
        if (!server.surface(contextId)) {
            EXPECT_TRUE(server.surfaceEndpoint(contextId));
        }
        // No pull means nothing to read, and the early return also keeps the surface below from
        // being dereferenced.
        if (!server.pull(contextId)) return std::nullopt;
        auto picture = server.surface(contextId)->copyLatestFrame();
        return picture ? test::FramePattern::readFrameNumber(*picture) : std::nullopt;
    }

    // Lets every decoder finish and runs what that made ready, then moves the renderers' clock.
    void settle() {
        for (int round = 0; round < 1000; ++round) {
            // Decoders are waited for before the clocks run. Otherwise both clocks could report no
            // work while a decoder was still about to queue some, and the loop would end too
            // early.
            world.policy.registry.forEachRenderer([](const std::shared_ptr<VideoRenderer>& renderer) {
                renderer->displayLayer()->sampleBufferRenderer()->waitUntilDecoderIdle();
            });
            // Work on one clock may queue work on the other, so both are run until a whole round
            // does nothing. The round limit turns an endless exchange into a test failure instead
            // of a hang.
            if (world.taskClock->runUntilIdle() + world.policy.clock->runUntilIdle() == 0) return;
        }
        ADD_FAILURE() << "the renderers do not come to rest";
    }
    // Settling first lets the start and pending decodes finish before time moves; settling
    // afterwards brings what the new time made due onto the surface.
    void play(platform::dispatch::Duration step) {
        settle();
        world.policy.clock->advance(step);
        settle();
    }

    // A snapshot request through the handler, answered once the task pool has run.
    std::vector<ReflectedValue> requestSnapshot() {
        auto handler = std::make_shared<WallpaperXPCHandler>(world.services, snapshots);
        Answer answer;
        // The id is random and belongs to no acquired surface, so the picture cannot depend on the
        // host naming the right one.
        handler->handle(wk::IncomingRequest{"snapshotWithId:reply:", {wk::host::wallpaperID(Uuid::random())}, answer.sender()});
        world.taskClock->runUntilIdle();
        EXPECT_TRUE(answer.answered());
        // An unanswered request yields an empty list, which `snapshotPicture` rejects by its size,
        // so the caller fails on a missing picture and not on a bad access.
        return answer.answered() ? **answer.arguments : std::vector<ReflectedValue>{};
    }

    // The picture a snapshot reply carries, mapped as the host maps it.
    static std::optional<platform::graphics::Image> snapshotPicture(const std::vector<ReflectedValue>& reply) {
        // A reply with a picture has two values, the snapshot object and a null in the error
        // place. Any other shape counts as no picture.
        if (reply.size() != 2 || !reply[1].isNull()) return std::nullopt;
        auto descriptor = wk::host::snapshotSurface(reply[0]);
        if (!descriptor) return std::nullopt;
        auto surface = wk::RemoteSurface::adopt(*descriptor);
        if (!surface) return std::nullopt;
        auto picture = surface->copyFrame();
        return picture ? std::optional(std::move(*picture)) : std::nullopt;
    }

    // Must stay the first member: `cacheFolder` is built from its policy folder and `snapshots`
    // refers to its registry, discovery and task pool. Members are destroyed in reverse, so the
    // world also outlives them.
    SurfaceWorld world;
    const fs::path cacheFolder = world.policy.folder / "HostCaches" / "display-1";
    // Stands in for the random draw. The lambda below reads it at each call, so a test can change
    // it between requests; 0.5 of the 2 s clip would be 1 s, frame 15.
    double drawn = 0.5;
    SnapshotCreation snapshots{{
        .registry = world.policy.registry,
        .discovery = world.discovery,
        .tasks = world.tasks,
        .randomFraction = [this] { return drawn; },
    }};
};

TEST_F(SnapshotRequestTest, AColdStartShowsTheCachedStillUntilTheFirstVideoFrameReplacesIt) {
    world.addClip(kVideo, kFirstFrame);
    cacheStill(kCachedStill);
    const Uuid surface = Uuid::random();
    const Answer answer = acquireWithCache(surface);
    // Just the lifecycle queue has run, so the still must have been put up by the acquire body
    // itself.
    ASSERT_FALSE(answer.answered());
    const auto contextId = world.entry(surface)->contextId;
    EXPECT_EQ(shownFrame(contextId), kCachedStill) << "the still is there before the renderer is even made";

    // The creation task replies; the renderer's start has not run on its queue yet.
    world.taskClock->runUntilIdle();
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(answer.contextId(), contextId);
    EXPECT_EQ(shownFrame(contextId), kCachedStill);

    // Now the renderer's start runs and its decoder delivers, which replaces 4242 by 100.
    settle();
    EXPECT_EQ(shownFrame(contextId), kFirstFrame);
    // The middle of frame 3 is 7/30 s, about 233 ms, inside its span of 200 to 267 ms, so rounding
    // to nanoseconds cannot land on a neighbour.
    play(std::chrono::nanoseconds(middleOfFrame(3).value()));
    EXPECT_EQ(shownFrame(contextId), kFirstFrame + 3);

    // The acquire refreshed the cache for this display: the old still went, the video's first
    // frame stands in its place.
    std::vector<fs::path> stills;
    for (const auto& entry : fs::directory_iterator(cacheFolder))
        if (entry.path().extension() == ".bmp") stills.push_back(entry.path());
    ASSERT_EQ(stills.size(), 1u);
    // The last part of the name is left open; hash, size and the 0 are what identify the still for
    // this 32x32 display.
    EXPECT_TRUE(stills[0].filename().string().starts_with(BMPCache::videoHash(kVideo) + "-32-32-0-")) << stills[0];
    auto bytes = readFile(stills[0]);
    ASSERT_TRUE(bytes);
    auto still = platform::graphics::BmpCodec::decode(*bytes);
    ASSERT_TRUE(still);
    // Reading 100 and not 4242 shows that the file holds a new picture and is not the old still
    // under a new name.
    EXPECT_EQ(test::FramePattern::readFrameNumber(*still), kFirstFrame);
}

TEST_F(SnapshotRequestTest, ASnapshotOfAPlayingSurfaceShowsTheFrameOnScreenAlsoAfterLooping) {
    world.addClip(kVideo, kFirstFrame);
    const Uuid surface = Uuid::random();
    world.acquire(surface, kVideo);
    world.runTasks();
    const auto contextId = world.entry(surface)->contextId;

    // Frame 8 is centred on 17/30 s, about 567 ms.
    play(std::chrono::nanoseconds(middleOfFrame(8).value()));
    ASSERT_EQ(shownFrame(contextId), kFirstFrame + 8);
    auto picture = snapshotPicture(requestSnapshot());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), (PixelSize{32, 32})) << "the frame's own size";
    EXPECT_EQ(test::FramePattern::readFrameNumber(*picture), kFirstFrame + 8);

    // Three passes later (2 s each) plus 13 frames: the timeline has grown past the file's end.
    play(std::chrono::seconds(6) + std::chrono::nanoseconds(13 * kSecond / 15));
    // 0.567 s plus 6.867 s is 7.433 s. Less three passes of 2 s that leaves 1.433 s, the middle of
    // frame 21. A snapshot that used the raw timeline as file time would ask beyond the end.
    ASSERT_EQ(shownFrame(contextId), kFirstFrame + 21);
    picture = snapshotPicture(requestSnapshot());
    ASSERT_TRUE(picture);
    EXPECT_EQ(test::FramePattern::readFrameNumber(*picture), kFirstFrame + 21);
    EXPECT_EQ(world.logCount("=== SNAPSHOT ==="), 2u);
    EXPECT_EQ(world.logCount("  [Snapshot] Created WallpaperSnapshotXPC 32x32"), 2u);
    EXPECT_EQ(world.logCount("  Snapshot replied (IOSurface)"), 2u);
}

TEST_F(SnapshotRequestTest, WithoutAPlayingSurfaceTheSnapshotShowsADrawnMomentOfTheCurrentVideo) {
    world.addClip(kVideo, kFirstFrame);
    world.policy.registry.setCurrentVideoID(kVideo);
    // The fraction is scaled by the 2 s length: 0.51 gives 1.02 s, which at 15 per second is 15.3,
    // so frame 15; 0.999 gives 29.97, so the last frame, 29.
    for (const auto& [fraction, frame] : std::vector<std::pair<double, int>>{{0.0, 0}, {0.51, 15}, {0.999, 29}}) {
        drawn = fraction;
        auto picture = snapshotPicture(requestSnapshot());
        ASSERT_TRUE(picture) << fraction;
        EXPECT_EQ(test::FramePattern::readFrameNumber(*picture), kFirstFrame + frame) << fraction;
    }
}

TEST_F(SnapshotRequestTest, WithoutAnyVideoTheHostGetsAnEmptyReplyAndNoError) {
    const auto reply = requestSnapshot();
    // Both places are null: having no video is an ordinary answer to the host, told apart from
    // success by the missing snapshot object alone.
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_TRUE(reply[0].isNull());
    EXPECT_TRUE(reply[1].isNull());
    EXPECT_EQ(world.logCount("  [Snapshot] No video file found"), 1u);
    EXPECT_EQ(world.logCount("  Snapshot replied (nil)"), 1u);
}

// The moment chosen and what it shows, for the kinds of video and times a request can bring.
class SnapshotCreationTest : public SnapshotRequestTest {
protected:
    // A library video at `file`, made current.
    void useVideo(const std::string& id, const fs::path& file) {
        const auto folder = world.policy.library.videosDir() / id;
        fs::create_directories(folder);
        fs::copy_file(file, folder / file.filename());
        // The record says 2.0 s for whatever file is passed in, even a 1 s clip or a stream
        // without a length.
        nlohmann::json record = {{"id", id},       {"name", id},  {"filename", file.filename().string()}, {"duration", 2.0},
                                 {"fps", 15.0},    {"resolution", {32, 32}}, {"dateAdded", 100.0}};
        test::writeText(folder / "metadata.json", record.dump());
        // The scan has to follow the copy and the metadata, since it is what brings the new folder
        // into the library.
        world.policy.library.scan();
        world.policy.registry.setCurrentVideoID(id);
    }
    // Calls the creation directly, without handler or task pool, and wraps the object in the
    // two-value form that `snapshotPicture` expects.
    std::optional<int> frameAt(const std::optional<MediaTime>& time) {
        auto snapshot = snapshots.makeSnapshot(time);
        if (!snapshot) return std::nullopt;
        auto picture = snapshotPicture({snapshot->reflect(), ReflectedValue::null()});
        return picture ? test::FramePattern::readFrameNumber(*picture) : std::nullopt;
    }
};

TEST_F(SnapshotCreationTest, AGivenTimeIsShownAndNoTimeOrZeroDrawsOne) {
    world.addClip(kVideo, kFirstFrame);
    world.policy.registry.setCurrentVideoID(kVideo);
    drawn = 0.75;  // 1.5 s: frame 22
    // A later pass is folded back: 4 s plus 11/30 s is two whole passes and then frame 5. Missing,
    // zero, invalid and negative times all fall to the draw, 0.75 of 2 s, which is 22.5 frames and
    // shows frame 22.
    const struct {
        const char* what;
        std::optional<MediaTime> time;
        int frame;
    } cases[] = {
        {"a time in the first pass", middleOfFrame(12), 12},
        {"a time of a later pass", MediaTime(4, 1) + middleOfFrame(5), 5},
        {"no time", std::nullopt, 22},
        {"time zero", MediaTime::zero(), 22},
        {"an invalid time", MediaTime::invalid(), 22},
        {"a negative time", MediaTime(-1, 1), 22},
    };
    for (const auto& c : cases) EXPECT_EQ(frameAt(c.time), kFirstFrame + c.frame) << c.what;
}

TEST_F(SnapshotCreationTest, DrawnMomentsCoverTheVideoAndStayInsideIt) {
    world.addClip(kVideo, kFirstFrame);
    // Leaves out `randomFraction`, so the built-in random source is exercised here and not the
    // fixed `drawn`.
    SnapshotCreation processRandom{{.registry = world.policy.registry, .discovery = world.discovery, .tasks = world.tasks}};
    const auto asset = platform::media::Asset::open(world.policy.library.videosDir() / kVideo / "video.mp4");
    const auto duration = asset.duration();
    ASSERT_TRUE(duration);
    std::set<std::int64_t> quarters;
    for (int i = 0; i < 200; ++i) {
        const MediaTime time = processRandom.snapshotTime(asset, std::nullopt);
        ASSERT_GE(time, MediaTime::zero());
        // The end is excluded, because the last frame stops there and nothing is left to show at
        // that time.
        ASSERT_LT(time, *duration);
        EXPECT_EQ(time.timescale(), duration->timescale()) << "in the duration's own timescale";
        // Truncation sorts each draw into quarter 0 to 3, for example 1.5 s of 2 s into quarter 3.
        // With even draws, the chance that 200 of them miss some quarter is about 4 in 10^25, so
        // the check below does not fail by luck.
        quarters.insert(static_cast<std::int64_t>(4 * time.seconds() / duration->seconds()));
    }
    EXPECT_EQ(quarters.size(), 4u) << "draws land all over the video";
}

TEST_F(SnapshotCreationTest, ATurnedVideoIsPhotographedUprightAndOneOfUnknownLengthAtItsStart) {
    test::TemporaryFolder clips;
    // Stored as 48x32 with a 90 degree turn, so an upright picture must have its sides swapped to
    // 32x48.
    ASSERT_TRUE(test::ClipGenerator::writeClip(clips / "turned.mp4", {.size = {48, 32}, .frameRateNumerator = 15,
                                                                      .frameCount = 15, .firstFrameNumber = 300,
                                                                      .rotationDegrees = 90}));
    ASSERT_TRUE(test::ClipGenerator::writeClip(clips / "stream.h264", {.size = {32, 32}, .frameRateNumerator = 15,
                                                                       .frameCount = 15, .firstFrameNumber = 500,
                                                                       .container = test::ClipGenerator::ClipOptions::Container::elementaryStream}));
    useVideo("22222222-2222-4333-8444-555555555555", clips / "turned.mp4");
    auto snapshot = snapshots.makeSnapshot(middleOfFrame(4));
    ASSERT_TRUE(snapshot);
    auto picture = snapshotPicture({snapshot->reflect(), ReflectedValue::null()});
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), (PixelSize{32, 48})) << "the width is the smaller side";
    EXPECT_EQ(test::FramePattern::readOrientation(*picture), platform::graphics::ImageOrientation::right);

    useVideo("33333333-2222-4333-8444-555555555555", clips / "stream.h264");
    // Were a length used, 0.9 would pick a later frame: 513 from the real 1 s. Reading 500 shows
    // that neither the draw nor the 2.0 s in the record is applied.
    drawn = 0.9;
    EXPECT_EQ(frameAt(std::nullopt), 500) << "no length to draw from: time zero";
}

TEST_F(SnapshotCreationTest, SnapshotObjectsNeedTheHostClassWithRoomForTheSurface) {
    auto surface = platform::graphics::SharedSurface::create({2, 2});
    ASSERT_TRUE(surface);
    auto made = createSnapshotXPC(*surface);
    ASSERT_TRUE(made);
    EXPECT_TRUE(wk::host::snapshotSurface(made->reflect()));

    // Static because the lookup hands out a pointer to it, and a lambda without captures can still
    // name it.
    static constexpr OrvaneClassInfo kSmall = {"WallpaperSnapshotXPC", 12, nullptr, 0};
    // Replaces the lookup that `SurfaceWorld` installed. The class is found under the right name
    // but is too small, which must be refused with its own log line.
    installHostClassLookup([](std::string_view name) -> std::optional<HostClass> {
        if (name == kSmall.name) return HostClass(&kSmall);
        return std::nullopt;
    });
    EXPECT_FALSE(createSnapshotXPC(*surface));
    EXPECT_EQ(world.logCount("  [Snapshot] WallpaperSnapshotXPC layout unexpected (size 12)"), 1u);
    // With no lookup the class is not found at all, a different failure with a different message.
    // The next `SurfaceWorld` installs its own lookup again, so nothing needs restoring.
    installHostClassLookup(nullptr);
    EXPECT_FALSE(createSnapshotXPC(*surface));
    EXPECT_EQ(world.logCount("  [Snapshot] Failed to create WallpaperSnapshotXPC"), 1u);
}

}  // namespace
}  // namespace orvane::ext::testing
