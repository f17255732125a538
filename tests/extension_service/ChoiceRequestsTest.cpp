// Choice removal and selection over the process's shared library and registry.

#include "AurivexExtension/ChoiceRequests.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AurivexExtension/VideoLibrary.h"
#include "AurivexExtension/WallpaperIDProbe.h"
#include "AurivexExtension/WallpaperState.h"
#include "InProcessHome.h"
#include "platform/system/UserDefaults.h"
#include "platform/wallpaperkit/HostObjects.h"
#include "tests/extension_playback/IdleRenderers.h"
#include "tests/fixtures/LibraryVideos.h"
#include "tests/fixtures/TextFiles.h"

namespace orvane::ext {
namespace {

namespace fs = std::filesystem;
namespace host = platform::wallpaperkit::host;
using platform::wallpaperkit::property;
using platform::wallpaperkit::ReflectedValue;

const std::string kProvider = "com.quorlane.orvane.wallpaperhost.extension";
// Both ids are written to the library before each test. Tests that need an id the library does not
// know use a third one.
const std::string kShown = "0F4C1D2E-3B4A-4C5D-8E6F-7A8B9C0D1E2F";
const std::string kOther = "5D3A9B1C-7E2F-4A6B-9C8D-1E0F2A3B4C5D";

// Stands in for a surface's platform context and counts how often it is invalidated, so that a
// surface torn down twice would be noticed as well.
class CountingContext : public PlatformObject {
public:
    bool answersInvalidate() const override { return true; }
    void invalidate() override { ++invalidations; }
    int invalidations = 0;
};

// Shares ownership of the renderer and the context with the registry. The test can therefore still
// examine both after the registry has dropped the surface.
struct Surface {
    DisplayKey key;
    std::shared_ptr<VideoRenderer> renderer;
    std::shared_ptr<CountingContext> context = std::make_shared<CountingContext>();
};

class ChoiceRequestsTest : public ::testing::Test {
protected:
    // The home is set up before the shared library is first touched. Library and registry are
    // singletons that outlive a test, so the videos are written again each time, as an earlier
    // test may have removed one, and scan() then picks them up. The log position is taken last,
    // which keeps the lines of this setup out of log().
    void SetUp() override {
        testing::inProcessHome();
        test::writeLibraryVideo(library().videosDir(), test::LibraryVideo(kShown, "Shown", 100, /*canDecode=*/false));
        test::writeLibraryVideo(library().videosDir(), test::LibraryVideo(kOther, "Other", 200, /*canDecode=*/false));
        library().scan();
        logStart_ = testing::extensionLogSize();
    }

    static VideoLibrary& library() { return VideoLibrary::shared(); }
    static WallpaperState& registry() { return WallpaperState::shared(); }
    std::string log() const { return testing::extensionLogText(logStart_); }

    Surface show(const std::string& videoID, std::uint32_t display) {
        // The random part of the key keeps surfaces distinct even when they are on the same
        // display.
        Surface surface{DisplayKey{display, Uuid::random()}, renderers_.make()};
        ActiveWallpaper wallpaper;
        wallpaper.caContext = surface.context;
        wallpaper.displayID = display;
        wallpaper.videoID = videoID;
        wallpaper.renderer = surface.renderer;
        // Only the wallpaper is moved into the registry; `surface` keeps its own pointers and the
        // key for looking the entry up later.
        registry().installContext(std::move(wallpaper), surface.key);
        return surface;
    }

    // The state file's report, or null when there is none.
    static nlohmann::json stateFile() {
        const std::string text = test::readText(library().documentsDir() / "aurivex-state.json");
        return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
    }

    static std::optional<std::string> storedSelection() {
        return platform::system::UserDefaults::standard().string(kSelectedVideoIDKey);
    }

    static ReflectedValue removal(const std::string& id) {
        return host::choiceRequest(host::extensionChoice(kProvider, id));
    }

    std::size_t logStart_ = 0;
    testing::IdleRenderers renderers_;
};

TEST_F(ChoiceRequestsTest, RemovingAVideoOnTwoDisplaysStopsBothSurfacesAtOnce) {
    const Surface first = show(kShown, 1);
    const Surface second = show(kShown, 2);
    // A surface with the other video is there to show that removal stops just the surfaces of the
    // removed one.
    const Surface elsewhere = show(kOther, 3);
    registry().setCurrentVideoID(kShown);
    registry().setCachedThumbnailURL("/cache/thumb.jpg");

    ChoiceRequests::removeChoice(removal(kShown), std::nullopt);

    for (const Surface* surface : {&first, &second}) {
        EXPECT_TRUE(surface->renderer->isStopped());
        EXPECT_EQ(surface->context->invalidations, 1);
        EXPECT_FALSE(registry().context(surface->key));
    }
    EXPECT_FALSE(elsewhere.renderer->isStopped());
    EXPECT_TRUE(registry().context(elsewhere.key));
    // The video has to go from three places: its folder on disk, the library's entries in memory
    // and the index file.
    EXPECT_FALSE(fs::exists(library().videosDir() / kShown));
    EXPECT_FALSE(library().entry(kShown));
    EXPECT_EQ(test::readText(library().indexURL()).find(kShown), std::string::npos);
    // The selection is cleared both in the registry and in the stored defaults; if it stayed in
    // the defaults, it would still name the removed video.
    EXPECT_EQ(registry().currentVideoID(), std::nullopt);
    EXPECT_EQ(storedSelection(), std::nullopt);
    EXPECT_EQ(registry().cachedThumbnailURL(), std::nullopt);
    const nlohmann::json state = stateFile();
    EXPECT_EQ(state["isActive"], true) << state.dump();
    EXPECT_FALSE(state.contains("currentVideoID"));
    // value() with a default covers a context that has no "videoID", for which operator[] on a
    // const object must not be used.
    for (const auto& context : state["contexts"]) EXPECT_NE(context.value("videoID", ""), kShown) << state.dump();
    const std::string text = log();
    EXPECT_NE(text.find("] === REMOVE CHOICE REQUEST ===\n"), std::string::npos) << text;
    EXPECT_NE(text.find("]   [Remove] Removing video: " + kShown + "\n"), std::string::npos);
    EXPECT_NE(text.find("]   [Remove] Stopped 2 renderer(s) for removed video\n"), std::string::npos);
}

TEST_F(ChoiceRequestsTest, RemovingTheSelectedVideoThatNoSurfaceShowsKeepsTheSelection) {
    registry().setCurrentVideoID(kShown);
    // Deleting the report first makes a new write visible: if the removal wrote one, the file
    // would be there again.
    std::filesystem::remove(library().documentsDir() / "aurivex-state.json");
    ChoiceRequests::removeChoice(removal(kShown), std::nullopt);
    EXPECT_TRUE(stateFile().is_null()) << "no surface changed, so the report stays as it was";
    EXPECT_FALSE(fs::exists(library().videosDir() / kShown));
    // Compare the test above, where surfaces did show the video: there the selection was cleared.
    // With no surface stopped, the folder goes but the selected id stays, in the registry as well
    // as in the defaults.
    EXPECT_EQ(registry().currentVideoID(), kShown);
    EXPECT_EQ(storedSelection(), kShown);
    EXPECT_EQ(log().find("Stopped"), std::string::npos);
}

TEST_F(ChoiceRequestsTest, ARequestWithoutAnIdentifierChangesNothing) {
    // Each request has only half of what is needed. The first is a platform object, but its choice
    // is a bare id without an identifier label; the second contains the label and a valid id, but
    // is plain text.
    const std::vector<ReflectedValue> requests = {
        ReflectedValue::object("WallpaperExtensionChoiceRequestXPC", {property("choice", ReflectedValue::string(kShown))}),
        ReflectedValue::string("identifier: \"" + kShown + "\""),  // not a platform object
    };
    for (const auto& request : requests) ChoiceRequests::removeChoice(request, std::nullopt);
    EXPECT_TRUE(fs::exists(library().videosDir() / kShown));
    std::size_t refusals = 0;
    // log() returns a new copy on every call. The positions stay valid because the log only grows,
    // and starting at `at + 1` keeps the search from finding the same line again.
    for (auto at = log().find("  [Remove] Could not extract video ID from request"); at != std::string::npos;
         at = log().find("  [Remove] Could not extract video ID from request", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, requests.size());
}

TEST_F(ChoiceRequestsTest, SelectionTakesTheLastIdentifierAndOnlyAVideoOfTheLibrary) {
    registry().setCachedThumbnailURL("/cache/thumb.jpg");
    // Two choices arrive in the order kShown, kOther. The last one wins, so kOther is expected in
    // the registry, the defaults and the state file.
    const auto both = host::choiceIDs({host::extensionChoice(kProvider, kShown), host::extensionChoice(kProvider, kOther)});
    ChoiceRequests::selectedChoicesDidChange(both, std::nullopt);
    EXPECT_EQ(registry().currentVideoID(), kOther);
    EXPECT_EQ(storedSelection(), kOther);
    // The cached thumbnail belonged to the earlier selection and must not outlive the change.
    EXPECT_EQ(registry().cachedThumbnailURL(), std::nullopt);
    EXPECT_EQ(stateFile()["currentVideoID"], kOther);
    EXPECT_EQ(stateFile()["currentVideoName"], "Other");
    EXPECT_NE(log().find("] === CHOICE CHANGED === videoID: " + kOther + "\n"), std::string::npos) << log();

    const std::string unknown = "9E8D7C6B-5A4F-4E3D-8C2B-1A0F9E8D7C6B";
    ChoiceRequests::selectedChoicesDidChange(host::choiceIDs({host::extensionChoice(kProvider, unknown)}), std::nullopt);
    // A platform object without any choices yields no id, which is logged as nil. Like the unknown
    // id before it, it leaves the selection at kOther.
    ChoiceRequests::selectedChoicesDidChange(ReflectedValue::object("WallpaperChoiceIDsXPC"), std::nullopt);
    EXPECT_EQ(registry().currentVideoID(), kOther);
    EXPECT_NE(log().find("] selectedChoicesDidChange: unknown video " + unknown + "\n"), std::string::npos);
    EXPECT_NE(log().find("] selectedChoicesDidChange: unknown choice nil\n"), std::string::npos);
}

TEST(IdentifierExtraction, TakesTheTextBetweenTheQuotesAfterTheFirstIdentifierLabel) {
    // In the first row `id: "x"` is passed over, as it lacks the full label, and the later "B2" is
    // ignored, which leaves A1. The label includes the blank and the opening quote, so identifier:
    // A1 and identifier:"A1" both give nothing, and neither does a value whose closing quote is
    // absent.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"(ChoiceID(id: "x", identifier: "A1", more: 1, identifier: "B2"))", "A1"},
        {R"(identifier: "")", ""},
        {R"(identifier: "unterminated)", std::nullopt},
        {R"(identifier: A1)", std::nullopt},
        {R"(identifier:"A1")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(extractIdentifier(text), expected) << text;
}

}  // namespace
}  // namespace orvane::ext
