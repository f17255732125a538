// The still cache in the host's cache folder: what a refresh writes, when it is skipped, which
// earlier stills it replaces, and which still a new surface starts from.

#include "AurivexExtension/BMPCache.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/WallpaperState.h"
#include "common/AtomicFile.h"
#include "common/ReferenceTime.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/TaskPool.h"
#include "platform/graphics/BmpCodec.h"
#include "platform/graphics/ImageOrientation.h"
#include "platform/notify/DarwinNotifications.h"
#include "platform/system/SecurityScopedAccess.h"
#include "platform/system/UserDefaults.h"
#include "tests/extension_library/LogMessages.h"
#include "tests/fixtures/ClipGenerator.h"
#include "tests/fixtures/FramePattern.h"
#include "tests/fixtures/TemporaryFolder.h"
#include "tests/fixtures/TextFiles.h"

namespace orvane::ext {
namespace {

namespace fs = std::filesystem;
namespace BmpCodec = platform::graphics::BmpCodec;
using platform::graphics::Image;
using platform::graphics::ImageOrientation;
using platform::system::SecurityScopedAccess;

// The display size passed to a refresh. It goes into the still's file name and decides whether a
// still is current; it does not scale the picture, which keeps the clip's own size.
constexpr std::int64_t kWidth = 3024;
constexpr std::int64_t kHeight = 1964;

// The clips every test of this program may use, written once.
struct Clips {
    // Declared before the paths, since members are initialised in order and each path is built
    // from this folder.
    test::TemporaryFolder folder;
    fs::path numbered = folder / "numbered.mp4";  // 64 x 48, first frame shows 7
    fs::path turned = folder / "turned.mp4";      // 64 x 48 recorded with a quarter turn, first frame shows 3
    fs::path garbage = folder / "garbage.mp4";

    // Aborts the whole program when a clip cannot be written, because the tests that use the clips
    // would otherwise fail for reasons that have nothing to do with the cache. A gtest ASSERT
    // cannot be used in a constructor.
    Clips() {
        if (!test::ClipGenerator::writeClip(numbered, {.size = {64, 48}, .frameCount = 3, .firstFrameNumber = 7}) ||
            !test::ClipGenerator::writeClip(turned, {.size = {64, 48}, .frameCount = 3, .firstFrameNumber = 3,
                                                     .rotationDegrees = 90}) ||
            !test::ClipGenerator::writeBrokenFile(garbage, test::ClipGenerator::Damage::garbage))
            std::abort();
    }
    static const Clips& shared() {
        // A local static is initialised once, on first use, even when several threads arrive
        // together, as the side-by-side test may make them do.
        static const Clips clips;
        return clips;
    }
};

// Records a failure and returns an empty image when the file is missing or does not decode, so the
// caller carries on to its own checks. The error text is read only when the expectation fails.
Image decodeStill(const fs::path& file) {
    auto bytes = readFile(file);
    EXPECT_TRUE(bytes) << file;
    if (!bytes) return {};
    auto image = BmpCodec::decode(*bytes);
    EXPECT_TRUE(image) << image.error().message;
    return image ? std::move(*image) : Image();
}

// Writes a real picture carrying the given number, by which a test later recognises the still that
// was loaded. A failed ASSERT here leaves only this helper, not the calling test.
void writeStill(const fs::path& file, int frameNumber) {
    auto bytes = BmpCodec::encode(test::FramePattern::make({32, 24}, frameNumber));
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(writeFileAtomically(file, std::span<const std::uint8_t>(*bytes)));
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class BMPCacheTest : public ::testing::Test {
protected:
    // Members are built before this body runs, so log_ already exists when the switch file
    // appears.
    BMPCacheTest() { test::writeText(documents_ / ExtensionLog::kVerboseSwitchName, "\n"); }

    // Creates the folder and names it in the registry, where the cache looks it up. Until this is
    // called there is no cache folder, and a later call replaces the earlier one.
    void lend(const fs::path& folder) {
        fs::create_directories(folder);
        registry_.setCacheDirectoryURL(folder);
    }

    // The names of the cache folder's entries, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so sorting is what makes two listings
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> messages() const { return testing::logMessages(log_.logURL()); }

    // Every start of access to the folder since the fixture was made found its stop.
    void expectAccessBalanced(std::uint64_t uses) const {
        // Compared with the tally taken when the fixture was made, so uses counted before that do
        // not matter. The caller passes the number of refreshes and loads that had a folder to
        // work in.
        const auto now = SecurityScopedAccess::tally();
        EXPECT_EQ(now.started - accessBefore_.started, uses);
        EXPECT_EQ(now.stopped - accessBefore_.stopped, uses);
    }

    // The members below depend on their order: the paths need this folder, the log needs its path,
    // and the cache needs the registry, the task pool and the log.
    test::TemporaryFolder home_;
    const fs::path documents_ = home_ / "Documents";
    const fs::path folder_ = home_ / "HostCaches" / "display";
    ExtensionLog log_{documents_};
    platform::system::UserDefaults defaults_{home_ / "defaults.plist"};
    platform::notify::DarwinNotifications notifier_;
    WallpaperState registry_{defaults_, notifier_};
    // Detached tasks run only when a test drives this clock, so a test can look at the folder
    // before and after the work.
    std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::TaskPool tasks_{clock_};
    BMPCache cache_{registry_, tasks_, log_};
    const SecurityScopedAccess::Tally accessBefore_ = SecurityScopedAccess::tally();
    // A still's name begins with its video's hash, so tests build the names of planted files from
    // these keys.
    const std::string keyA_ = BMPCache::videoHash("VIDEO-A");
    const std::string keyB_ = BMPCache::videoHash("VIDEO-B");
};

TEST_F(BMPCacheTest, VideoHashIsTheSha256OfTheUtf8BytesInLowerCaseHex) {
    EXPECT_EQ(BMPCache::videoHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(BMPCache::videoHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(BMPCacheTest, RefreshStoresTheFirstFrameNamedForTheDisplay) {
    lend(folder_);
    const double before = reftime::nowSinceReferenceDate();
    cache_.refreshSnapshot(Clips::shared().numbered, "VIDEO-A", kWidth, kHeight);

    const auto names = entries();
    ASSERT_EQ(names.size(), 2u);
    // The folder holds the version file and the still. Which one sorts first depends on the hash,
    // so the still is picked as the one that is not the version file.
    const std::string still = names[0] == BMPCache::kVersionFileName ? names[1] : names[0];
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(still, parts, std::regex(keyA_ + "-3024-1964-0-([0-9a-f]{16})\\.bmp"))) << still;
    // The last field is the write time's bit pattern.
    const double stamped = std::bit_cast<double>(std::stoull(parts[1].str(), nullptr, 16));
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, reftime::nowSinceReferenceDate());

    const Image image = decodeStill(folder_ / still);
    EXPECT_EQ(image.size(), (platform::graphics::PixelSize{64, 48}));
    EXPECT_EQ(test::FramePattern::readFrameNumber(image), 7);
    EXPECT_EQ(test::readText(folder_ / BMPCache::kVersionFileName), "{\"version\":2}");

    const auto lines = messages();
    // The numbers follow from the 64 x 48 clip: 64 pixels of 3 bytes make a row of 192, already a
    // multiple of 4 and so without padding, and 48 rows make 9216. The 54 bytes of BMP headers
    // bring the file to 9270.
    EXPECT_TRUE(contains(lines, "  [BMPCache] Rendering 64x48 BGR24 (9216 bytes, row=192)"));
    EXPECT_TRUE(contains(lines, "  [BMPCache] Wrote 9270 bytes → " + still));
    expectAccessBalanced(1);
}

TEST_F(BMPCacheTest, StillOfATurnedVideoIsTurnedAsThePlayerShowsIt) {
    lend(folder_);
    cache_.refreshSnapshot(Clips::shared().turned, "VIDEO-A", kWidth, kHeight);
    const auto names = entries();
    ASSERT_EQ(names.size(), 2u);
    const Image image = decodeStill(folder_ / (names[0].ends_with(".bmp") ? names[0] : names[1]));
    // A quarter turn swaps the sides, so the 64 x 48 clip gives a still of 48 x 64.
    EXPECT_EQ(image.size(), (platform::graphics::PixelSize{48, 64}));
    EXPECT_EQ(test::FramePattern::readOrientation(image), ImageOrientation::right);
    // The pattern is turned back upright before its number is read.
    EXPECT_EQ(test::FramePattern::readFrameNumber(platform::graphics::Orientation::apply(image, ImageOrientation::left)), 3);
}

TEST_F(BMPCacheTest, AVideoWithoutAnIdIsKeyedByItsFileNameAndSkippedOnceCurrent) {
    lend(folder_);
    cache_.refreshSnapshot(Clips::shared().numbered, std::nullopt, kWidth, kHeight);
    const auto first = entries();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(first[0].starts_with(BMPCache::videoHash("numbered.mp4")) ||
                first[1].starts_with(BMPCache::videoHash("numbered.mp4")));

    // The name carries the write time, so an unchanged listing shows that no second still was
    // written. The log prints "?" for the missing id, and the skipped refresh still takes and
    // gives back access to the folder, hence two uses.
    cache_.refreshSnapshot(Clips::shared().numbered, std::nullopt, kWidth, kHeight);
    EXPECT_EQ(entries(), first);
    EXPECT_TRUE(contains(messages(), "  [BMPCache] Existing BMP matches 3024x1964 for ?, skipping"));
    expectAccessBalanced(2);
}

TEST_F(BMPCacheTest, AStillForTheSameDisplaySizeStopsTheRefreshBeforeTheVideoIsOpened) {
    lend(folder_);
    // Only the name makes this still current: hash, width and height match, while the content is
    // never checked and stays as planted.
    const std::string current = keyA_ + "-3024-1964-0-0000000000000000.bmp";
    test::writeText(folder_ / current, "not even a picture");
    // The video does not exist, so opening it would have logged a frame failure. Its absence below
    // shows that the name check comes first, and the lone entry shows that no version file is
    // written on a skip.
    cache_.refreshSnapshot(home_ / "no-such-video.mp4", "VIDEO-A", kWidth, kHeight);

    EXPECT_EQ(entries(), std::vector<std::string>{current});
    EXPECT_EQ(test::readText(folder_ / current), "not even a picture");
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, "  [BMPCache] Existing BMP matches 3024x1964 for VIDEO-A, skipping"));
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with("  [BMPCache] Failed to get video frame")) << line;
}

TEST_F(BMPCacheTest, StillsThatAreNotCurrentAreReplacedAndOthersLeftAlone) {
    struct Case {
        const char* what;
        std::string name;
        bool replaced;  // false: the refresh leaves the file where it is
    };
    // A current name has five parts joined by dashes: hash, width, height, 0 and stamp. A file
    // with this video's hash and a lower-case .bmp ending that does not fit is replaced; another
    // hash or another ending puts the file outside the refresh's reach.
    const Case cases[] = {
        {"another display size", keyA_ + "-1920-1080-0-0000000000000000.bmp", true},
        {"four parts", keyA_ + "-3024-1964-0.bmp", true},
        {"six parts", keyA_ + "-3024-1964-0-0000000000000000-1.bmp", true},
        {"a width that is no number", keyA_ + "-3024x-1964-0-0000000000000000.bmp", true},
        {"upper-case extension", keyA_ + "-3024-1964-0-0000000000000000.BMP", false},
        {"another video's still", keyB_ + "-3024-1964-0-0000000000000000.bmp", false},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a folder of its own. In a shared one, the still written for the first case
        // would be current for the next, and the refresh would be skipped.
        const fs::path folder = home_ / "cases" / std::to_string(++run);
        lend(folder);
        test::writeText(folder / c.name, "earlier");
        cache_.refreshSnapshot(Clips::shared().numbered, "VIDEO-A", kWidth, kHeight);

        int fresh = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            // The planted file is left out by name because the one with six parts would pass the
            // prefix and ending checks and be counted as new.
            if (name != c.name && name.starts_with(keyA_ + "-3024-1964-0-") && name.ends_with(".bmp")) ++fresh;
        }
        EXPECT_EQ(fresh, 1) << "the refresh must write a new still";
        EXPECT_EQ(fs::exists(folder / c.name), !c.replaced);
    }
}

TEST_F(BMPCacheTest, FailuresLeaveTheCacheAsItWas) {
    // No folder has been lent yet, so this refresh and the load after it stop before access
    // starts. Only the refresh of the broken clip counts in the tally at the end.
    cache_.refreshSnapshot(Clips::shared().numbered, "VIDEO-A", kWidth, kHeight);
    EXPECT_TRUE(contains(messages(), "  [BMPCache] No cacheDirectoryURL, skipping"));
    EXPECT_FALSE(cache_.loadCachedSnapshotImage("VIDEO-A").has_value());

    lend(folder_);
    const std::string earlier = keyA_ + "-1920-1080-0-0000000000000000.bmp";
    // A still for another display size, which a successful refresh would replace. It has to
    // survive here, so earlier stills may be removed only once the new frame has been obtained.
    writeStill(folder_ / earlier, 5);
    cache_.refreshSnapshot(Clips::shared().garbage, "VIDEO-A", kWidth, kHeight);
    EXPECT_EQ(entries(), std::vector<std::string>{earlier});
    bool logged = false;
    for (const auto& line : messages()) logged = logged || line.starts_with("  [BMPCache] Failed to get video frame: ");
    EXPECT_TRUE(logged);
    expectAccessBalanced(1);
}

TEST_F(BMPCacheTest, ANewSurfaceStartsFromItsVideosStillElseFromAnyStill) {
    lend(folder_);
    const std::string stillA = keyA_ + "-3024-1964-0-0000000000000000.bmp";
    const std::string stillB = keyB_ + "-1920-1080-0-0000000000000000.bmp";
    writeStill(folder_ / stillA, 11);
    writeStill(folder_ / stillB, 22);
    // The upper-case ending does not count as a still, so VIDEO-C has none of its own and falls
    // back like a request without an id. Were the file picked, its text would not decode.
    test::writeText(folder_ / (BMPCache::videoHash("VIDEO-C") + "-3024-1964-0-0000000000000000.BMP"), "ignored");
    // The fallback takes the first still by name, which the hashes decide, so the expected number
    // is worked out from the two names.
    const int firstListed = stillA < stillB ? 11 : 22;

    const struct {
        std::optional<std::string> id;
        int frameNumber;
    } cases[] = {{"VIDEO-A", 11}, {"VIDEO-B", 22}, {"VIDEO-C", firstListed}, {std::nullopt, firstListed}};
    for (const auto& c : cases) {
        auto image = cache_.loadCachedSnapshotImage(c.id);
        ASSERT_TRUE(image) << c.id.value_or("no id");
        EXPECT_EQ(test::FramePattern::readFrameNumber(*image), c.frameNumber) << c.id.value_or("no id");
    }
    EXPECT_TRUE(contains(messages(), "  [InitContent] Loaded cached snapshot: " + stillA + " (32x24)"));
    // Each load takes access to the folder once, whether it finds its own still or falls back,
    // which makes four uses.
    expectAccessBalanced(std::size(cases));
}

TEST_F(BMPCacheTest, NoStillIsLoadedFromAnEmptyMissingOrDamagedCache) {
    lend(folder_);
    test::writeText(folder_ / (keyA_ + "-3024-1964-0-0000000000000000.BMP"), "ignored");
    EXPECT_FALSE(cache_.loadCachedSnapshotImage("VIDEO-A").has_value());

    // The video's own still is damaged: nothing, rather than another video's still.
    const std::string damaged = keyA_ + "-3024-1964-0-0000000000000000.bmp";
    writeStill(folder_ / damaged, 1);
    auto bytes = *readFile(folder_ / damaged);
    // Cutting the file in half keeps its valid name and the start of its data, so it is chosen by
    // name and fails only in decoding.
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(writeFileAtomically(folder_ / damaged, std::span<const std::uint8_t>(bytes)));
    // An intact still of another video is at hand, so the empty result below proves that a damaged
    // own still does not lead to the fallback.
    writeStill(folder_ / (keyB_ + "-3024-1964-0-0000000000000000.bmp"), 2);
    EXPECT_FALSE(cache_.loadCachedSnapshotImage("VIDEO-A").has_value());
    EXPECT_TRUE(contains(messages(), "  [InitContent] Failed to decode cached BMP: " + damaged));

    // Set on the registry directly because lend would create the folder. The load from the missing
    // folder returns nothing and still balances its access, as the third use.
    registry_.setCacheDirectoryURL(home_ / "gone");
    EXPECT_FALSE(cache_.loadCachedSnapshotImage("VIDEO-B").has_value());
    expectAccessBalanced(3);
}

TEST_F(BMPCacheTest, WriteRunsAsADetachedTask) {
    lend(folder_);
    // This call only queues the work. The folder stays empty until the clock runs, after which it
    // holds the still and the version file.
    cache_.writeBMPSnapshot(Clips::shared().numbered, "VIDEO-A", kWidth, kHeight);
    EXPECT_TRUE(entries().empty());
    clock_->runUntilIdle();
    EXPECT_EQ(entries().size(), 2u);
    auto image = cache_.loadCachedSnapshotImage("VIDEO-A");
    ASSERT_TRUE(image);
    EXPECT_EQ(test::FramePattern::readFrameNumber(*image), 7);
}

TEST_F(BMPCacheTest, RefreshesOfOneVideoSideBySideLeaveOnlyWholeStills) {
    lend(folder_);
    std::vector<std::thread> threads;
    // The widths run from 3024 to 3027, so no thread finds another's still current. Each one
    // renders, writes and treats the others' stills as outdated while they may still be at work.
    for (std::int64_t i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { cache_.refreshSnapshot(Clips::shared().numbered, "VIDEO-A", kWidth + i, kHeight); });
    for (auto& thread : threads) thread.join();

    int stills = 0;
    for (const std::string& name : entries()) {
        if (!name.ends_with(".bmp")) continue;
        ++stills;
        // However the threads interleave, a still that remains must decode completely and show the
        // clip's first frame. A half-written file would fail here.
        EXPECT_EQ(test::FramePattern::readFrameNumber(decodeStill(folder_ / name)), 7) << name;
    }
    // The threads may remove each other's stills, so how many remain depends on timing. Only an
    // empty cache would be wrong.
    EXPECT_GE(stills, 1);
    expectAccessBalanced(4);
}

}  // namespace
}  // namespace orvane::ext
