// The preferences file's strict decoding, its change handler driving renderers, and the
// state file's exact JSON.

#include "AurivexExtension/WallpaperPrefs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/extension_policy/PolicyWorld.h"

namespace orvane::ext {
namespace {

using testing::PolicyRecorder;
using testing::PolicyWorld;
using P = PlaybackPolicy;
using Call = PolicyRecorder::Call;

// Gives the JSON literals true and false, so that prefsText can splice a bool into the file's text
// without quotes.
const char* text(bool value) { return value ? "true" : "false"; }

// A preferences file with the four booleans and `more` members.
std::string prefsText(const std::string& more = "", bool userPaused = false, bool alwaysPauseDesktop = false,
                      bool pauseWhenOccluded = false, bool desktopOccluded = false) {
    // `more` lands straight before the closing brace, so whatever a test passes has to bring its
    // own leading comma. For example, prefsText(R"(, "pausedDisplays": [2])", true) ends in
    // "desktopOccluded": false, "pausedDisplays": [2]}.
    return std::string(R"({"userPaused": )") + text(userPaused) + R"(, "alwaysPauseDesktop": )" +
           text(alwaysPauseDesktop) + R"(, "pauseWhenOccluded": )" + text(pauseWhenOccluded) +
           R"(, "desktopOccluded": )" + text(desktopOccluded) + more + "}";
}

TEST(PrefsFileDecoding, TheFourBooleansAreRequiredAndPausedDisplaysIsASetOfDisplayIDs) {
    struct Accepted {
        std::string text;
        PrefsFile expected;
    };
    // An untouched PrefsFile serves as the expectation for four false booleans and no paused
    // displays, so a missing "pausedDisplays", a null one and an unknown key must all decode to
    // exactly the defaults.
    PrefsFile allFalse;
    PrefsFile twoDisplays;
    // 4294967295 is the largest std::uint32_t, so this is the top of the range of ids that can be
    // decoded; the rejected rows hold the next number up.
    twoDisplays.pausedDisplays = std::set<std::uint32_t>{1, 4294967295u};
    PrefsFile noDisplays;
    // The set is assigned although it has no members: an empty array in the file is compared with
    // a given but empty set, while a missing or null key is compared with the untouched default.
    noDisplays.pausedDisplays = std::set<std::uint32_t>{};
    PrefsFile hostTool;
    hostTool.alwaysPauseDesktop = true;
    // The array [1, 4294967295, 1, 1.0] has four elements but gives two ids: the second 1 is a
    // duplicate, and 1.0 counts as 1 because its value is whole. The last row shows that neither
    // the order of the keys nor blanks around the object matter.
    const Accepted accepted[] = {
        {prefsText(), allFalse},
        {prefsText(R"(, "pausedDisplays": null)"), allFalse},
        {prefsText(R"(, "pausedDisplays": [1, 4294967295, 1, 1.0])"), twoDisplays},
        {prefsText(R"(, "pausedDisplays": [])"), noDisplays},
        {prefsText(R"(, "futureSetting": {"nested": [1, "x"]})"), allFalse},
        {R"( {"desktopOccluded":false,"pauseWhenOccluded":false,"alwaysPauseDesktop":true,"userPaused":false} )",
         hostTool},
    };
    for (const auto& a : accepted) {
        const auto decoded = decodePrefsFile(a.text);
        // A failed decode has to end the test here, because the next line dereferences the result.
        // The streamed text is evaluated only on failure, which is the only time that error() may
        // be asked for.
        ASSERT_TRUE(decoded) << a.text << ": " << decoded.error().message;
        EXPECT_EQ(*decoded, a.expected) << a.text;
    }

    struct Rejected {
        std::string text;
        std::string description;  // a part of the error's description
    };
    // Nothing is converted for the booleans: 0, the string "true" and null are all refused,
    // although null is fine for "pausedDisplays". Elements are counted from zero, so [1, -1] is
    // blamed on element 1. The ids fail on both sides of the range, at -1 and at 4294967296, and
    // 1.5 fails because it is not whole.
    const Rejected rejected[] = {
        {R"({"alwaysPauseDesktop": false, "pauseWhenOccluded": false, "desktopOccluded": false})",
         "the key \"userPaused\" is missing"},
        {R"({"userPaused": 0, "alwaysPauseDesktop": false, "pauseWhenOccluded": false, "desktopOccluded": false})",
         "\"userPaused\" is not true or false"},
        {R"({"userPaused": false, "alwaysPauseDesktop": "true", "pauseWhenOccluded": false, "desktopOccluded": false})",
         "\"alwaysPauseDesktop\" is not true or false"},
        {R"({"userPaused": false, "alwaysPauseDesktop": false, "pauseWhenOccluded": null, "desktopOccluded": false})",
         "\"pauseWhenOccluded\" is not true or false"},
        {prefsText(R"(, "pausedDisplays": [1, -1])"), "element 1 of \"pausedDisplays\" is not a display id"},
        {prefsText(R"(, "pausedDisplays": [4294967296])"), "element 0 of \"pausedDisplays\""},
        {prefsText(R"(, "pausedDisplays": [1.5])"), "element 0 of \"pausedDisplays\""},
        {prefsText(R"(, "pausedDisplays": ["1"])"), "element 0 of \"pausedDisplays\""},
        {prefsText(R"(, "pausedDisplays": 1)"), "\"pausedDisplays\" is not an array"},
        {"[true, false, false, false]", "not a JSON object"},
        {R"({"userPaused": false,)", ""},
    };
    for (const auto& r : rejected) {
        const auto decoded = decodePrefsFile(r.text);
        ASSERT_FALSE(decoded) << r.text;
        EXPECT_NE(decoded.error().message.find(r.description), std::string::npos)
            << r.text << " => " << decoded.error().message;
        // The message is what reload() puts after "Failed to decode prefs: " in the log, so each
        // rejection has to come with some text.
        EXPECT_FALSE(decoded.error().message.empty());
    }
}

// The prefs, registry, recorder and helpers used below come from PolicyWorld. GoogleTest
// constructs a new fixture for each test, so those members start afresh every time.
class WallpaperPrefsTest : public ::testing::Test, public PolicyWorld {};

TEST_F(WallpaperPrefsTest, AFileThatDoesNotDecodeIsLoggedAndTheOldValuesStay) {
    // No preferences file has been written at this point. Reloading then keeps the defaults and
    // logs nothing, unlike a file that is there but cannot be decoded.
    prefs.reload();
    EXPECT_EQ(prefs.preferences(), PrefsFile{}) << "a missing file is silent";
    EXPECT_TRUE(messages().empty());

    // Both values differ from the defaults, so the checks after the bad file can tell "kept" from
    // "reset".
    writePrefs(prefsText(R"(, "pausedDisplays": [2])", true));
    prefs.reload();
    EXPECT_TRUE(prefs.preferences().userPaused);
    // This file lacks "userPaused" but sets "alwaysPauseDesktop" to true. If the keys were taken
    // over one at a time, that true would show up below; it stays false because a file is applied
    // as a whole or not at all.
    writePrefs(R"({"alwaysPauseDesktop": true, "pauseWhenOccluded": false, "desktopOccluded": false})");
    prefs.reload();
    EXPECT_TRUE(prefs.preferences().userPaused);
    EXPECT_FALSE(prefs.preferences().alwaysPauseDesktop);
    EXPECT_EQ(prefs.preferences().pausedDisplays, std::set<std::uint32_t>{2});
    writePrefs(prefsText());
    prefs.reload();
    EXPECT_EQ(prefs.preferences(), PrefsFile{}) << "a file without \"pausedDisplays\" clears the set";
    // Four reloads give three lines, since the one with the missing file is silent. The comparison
    // is exact, so a new log line, or a changed order of the settings in "Loaded", has to be
    // matched here. The paused displays are not part of that line.
    EXPECT_EQ(messages(),
              (std::vector<std::string>{
                  "[WallpaperPrefs] Loaded: userPaused=true, alwaysPauseDesktop=false, pauseWhenOccluded=false, "
                  "desktopOccluded=false",
                  "[WallpaperPrefs] Failed to decode prefs: the key \"userPaused\" is missing",
                  "[WallpaperPrefs] Loaded: userPaused=false, alwaysPauseDesktop=false, pauseWhenOccluded=false, "
                  "desktopOccluded=false"}));
}

TEST_F(WallpaperPrefsTest, AChangeNotificationReloadsAndGivesEachDisplayItsPolicy) {
    // Has to come before the first announcement. From here on the test only writes the file and
    // announces the change; the handler does the reloading, as reload() is not called directly.
    observePrefsChanges();
    const auto one = addRenderer(1);
    const auto two = addRenderer(2);
    const auto nowhere = addRenderer(std::nullopt);

    writePrefs(prefsText("", true));
    announcePrefsChange();
    // take() hands over the calls recorded since the previous take, and lastPolicies reduces them
    // to the final policy of each renderer, keyed by its debug id. Repeated calls for one renderer
    // therefore do not matter in this test.
    EXPECT_EQ(PolicyRecorder::lastPolicies(recorder.take()),
              (std::map<int, P>{{one->debugID(), P::paused}, {two->debugID(), P::paused}, {nowhere->debugID(), P::paused}}));

    // "userPaused" goes back to false in the same step, so the pause of display 1 can only come
    // from the set, and the other two renderers have to return to full.
    writePrefs(prefsText(R"(, "pausedDisplays": [1])"));
    announcePrefsChange();
    EXPECT_EQ(PolicyRecorder::lastPolicies(recorder.take()),
              (std::map<int, P>{{one->debugID(), P::paused}, {two->debugID(), P::full}, {nowhere->debugID(), P::full}}))
        << "only display 1 is paused; a surface without a display follows the global rules";

    writePrefs(R"({"alwaysPauseDesktop": false, "pauseWhenOccluded": false, "desktopOccluded": false})");
    announcePrefsChange();
    // The earlier take() left the recorder empty, so the three entries can only come from new
    // calls. That is how the test sees the policies being applied again after a failed decode.
    EXPECT_EQ(PolicyRecorder::lastPolicies(recorder.take()),
              (std::map<int, P>{{one->debugID(), P::paused}, {two->debugID(), P::full}, {nowhere->debugID(), P::full}}))
        << "a rejected file changes nothing, and the old values are applied again";
}

// The last member of a Call says whether the change is ramped. Two things are needed for that:
// "desktopOccluded" differs from the value before, and "pauseWhenOccluded" is true in the new
// file. The steps below take away one condition at a time. Here whole call lists are compared, not
// just final policies, so one announcement must give the single renderer exactly one call.
TEST_F(WallpaperPrefsTest, OcclusionUnderPauseWhenOccludedRampsTheDesktopAndOtherwiseAppliesAtOnce) {
    observePrefsChanges();
    registry.setPresentationMode("desktop");
    const auto desktop = addRenderer(1);

    const std::string watchedOccluded = prefsText("", false, false, true, true);
    writePrefs(watchedOccluded);
    announcePrefsChange();
    EXPECT_EQ(recorder.take(), (std::vector<Call>{Call{desktop->debugID(), P::paused, true}}));
    // The same file is announced a second time. Occlusion is true before and after, so the policy
    // is applied again but without a ramp.
    announcePrefsChange();
    EXPECT_EQ(recorder.take(), (std::vector<Call>{Call{desktop->debugID(), P::paused, false}}))
        << "no change of occlusion, no ramp";

    writePrefs(prefsText());
    announcePrefsChange();
    EXPECT_EQ(recorder.take(), (std::vector<Call>{Call{desktop->debugID(), P::full, false}}))
        << "the occlusion changed, but nobody watches it";
    // Occlusion turns from false to true as in the first step, but with "pauseWhenOccluded" off it
    // neither pauses the desktop nor ramps.
    writePrefs(prefsText("", false, false, false, true));
    announcePrefsChange();
    EXPECT_EQ(recorder.take(), (std::vector<Call>{Call{desktop->debugID(), P::full, false}}));

    // Switching the mode records no call of its own: the two calls expected below belong to the
    // two announcements. Occlusion goes from true to false and then back to true with
    // "pauseWhenOccluded" on, so both calls are ramped, yet the policy stays full in this mode.
    registry.setPresentationMode("locked");
    writePrefs(prefsText("", false, false, true, false));
    announcePrefsChange();
    writePrefs(watchedOccluded);
    announcePrefsChange();
    EXPECT_EQ(recorder.take(), (std::vector<Call>{Call{desktop->debugID(), P::full, true},
                                                  Call{desktop->debugID(), P::full, true}}))
        << "the lock screen keeps playing while the desktop is covered";
}

TEST_F(WallpaperPrefsTest, WithoutSurfacesAChangeGivesNoRendererAnything) {
    observePrefsChanges();
    writePrefs(prefsText("", true));
    announcePrefsChange();
    // Shows that the handler did run and reload, so the empty recorder below is not just the
    // result of a lost notification.
    EXPECT_TRUE(prefs.preferences().userPaused);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(WallpaperPrefsTest, TheStateFileSaysWhatEachDisplayShowsWithAbsentValuesLeftOut) {
    // Observing starts before the first write because the arrivals are counted from the beginning:
    // 2 after two calls of setActive, and 4 after a third one and updateCurrentVideo.
    arrivals.observe(notifier, kStateChangedNotification);
    // Reads the file anew on each call. Comparing parsed JSON ignores blanks and the order of
    // keys, so the checks of the exact bytes use the raw text instead.
    const auto readState = [&] { return nlohmann::json::parse(test::readText(prefs.stateURL())); };

    prefs.setActive(true);
    EXPECT_EQ(readState(), nlohmann::json::parse(R"({"isActive": true, "contexts": []})"));
    prefs.setActive(false);
    // When inactive, the file has no "contexts" key at all, whereas an active state without
    // surfaces has an empty array.
    EXPECT_EQ(test::readText(prefs.stateURL()), R"({"isActive":false})");
    ASSERT_TRUE(arrivals.waitFor(kStateChangedNotification, 2)) << "posted after each write";

    const std::string slashed = "0F4C1D2E-3B4A-4C5D-8E6F-7A8B9C0D1E2F";
    const std::string plain = "5D3A9B1C-7E2F-4A6B-9C8D-1E0F2A3B4C5D";
    const std::string removed = "9E8D7C6B-5A4F-4E3D-8C2B-1A0F9E8D7C6B";
    // Three situations are set up: `slashed` has a record and a display, `removed` has a display
    // but no record, and `plain` has a record but its surface has no display.
    addVideo(slashed, "Beach/Sunset");
    addVideo(plain, "Rain");
    addRenderer(1, slashed);
    addRenderer(2, removed);
    addRenderer(std::nullopt, plain);
    registry.setCurrentVideoID(slashed);
    prefs.setActive(true);
    const std::string text = test::readText(prefs.stateURL());
    // The slash is written as \/ in the file. Parsing turns it back into a plain slash, so only
    // the raw text can show the escape.
    EXPECT_NE(text.find(R"("Beach\/Sunset")"), std::string::npos) << text;
    // Neither the ids nor the name contain a blank, so any blank found here would come from the
    // formatting.
    EXPECT_EQ(text.find(' '), std::string::npos) << "compact: " << text;
    auto state = readState();
    auto contexts = state["contexts"];
    // JSON arrays compare in order. Sorting by display id keeps the check independent of the order
    // in which the surfaces are written.
    std::sort(contexts.begin(), contexts.end(),
              [](const nlohmann::json& a, const nlohmann::json& b) { return a["displayID"] < b["displayID"]; });
    state["contexts"] = contexts;
    EXPECT_EQ(state, nlohmann::json::parse(R"({"isActive": true, "currentVideoID": ")" + slashed +
                                           R"(", "currentVideoName": "Beach/Sunset", "contexts": [
                  {"displayID": 1, "videoID": ")" + slashed + R"(", "videoName": "Beach/Sunset"},
                  {"displayID": 2, "videoID": ")" + removed + R"("}]})"))
        << "a surface without a display is not listed; an id without a record has no name";

    registry.setCurrentVideoID(removed);
    prefs.updateCurrentVideo();
    state = readState();
    EXPECT_EQ(state["currentVideoID"], removed);
    EXPECT_FALSE(state.contains("currentVideoName"));
    // updateCurrentVideo() is given no flag, so the active state has to be carried over from the
    // last setActive(true).
    EXPECT_EQ(state["isActive"], true);
    ASSERT_TRUE(arrivals.waitFor(kStateChangedNotification, 4));

    // The logged video is the name and not the id. The first two calls came before a video was
    // selected, and the last one has an id without a record, so all three say nil.
    const auto lines = messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[WallpaperPrefs] setActive(true, video: nil)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[WallpaperPrefs] setActive(false, video: nil)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[WallpaperPrefs] setActive(true, video: Beach/Sunset)"),
              lines.end());
    EXPECT_EQ(lines.back(), "[WallpaperPrefs] updateCurrentVideo(nil)");
}

TEST(StateFileEncoding, ATextThatIsNotUtf8CannotBeEncoded) {
    StateFile state;
    state.isActive = true;
    // The byte 0xff cannot occur in UTF-8. The blank after it also ends the hex escape, which
    // would otherwise take in any hex digits that follow.
    state.currentVideoName = std::string("bad \xff name");
    EXPECT_EQ(encodeStateFile(state), std::nullopt);
}

}  // namespace
}  // namespace orvane::ext
