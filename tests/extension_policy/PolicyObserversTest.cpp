// Screen lock, display sleep and the power-state loop driving renderers through the
// extension's observers, on the manual clock.

#include "AurivexExtension/AurivexExtension.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/notify/SessionSignals.h"
#include "tests/extension_policy/PolicyWorld.h"
#include "tests/fixtures/BusPeer.h"

namespace orvane::ext {
namespace {

using namespace std::chrono_literals;
using namespace platform::notify;
using testing::PolicyRecorder;
using P = PlaybackPolicy;
using Call = PolicyRecorder::Call;

// Sends lock, sleep, power and preference events through the extension and checks the flags they
// leave in the registry, the policies they hand to renderers and the lines they log. Bus messages
// arrive in real time, while the work they queue runs on the manual clock, so each step waits for
// the arrival first and then runs the clock until idle. Policies land in the recorder, and reading
// them empties it, so every check sees only what came since the last one.
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c7";

// The world is a base class, so it is built before the members below and destroyed after them. The
// extension is the last member and goes first, while the registry, queues and buses it was given
// still exist.
class PolicyObserversTest : public ::testing::Test, public testing::PolicyWorld {
protected:
    // Starts the extension over this world; its start-up runs on the manual clock here.
    void startExtension() {
        extension_ = std::make_unique<AurivexExtension>(
            ORVANE_WALLPAPERKIT_LIBRARY,
            AurivexExtension::Services{
                .registry = registry,
                .prefs = prefs,
                .power = power,
                .library = library,
                .notifier = notifier,
                .desktopSignals = {sessionBus.address(), systemBus.address(), "c7"},
                .mainQueue = mainQueue,
                .delivery = recorder.delivery(),
            });
        ASSERT_TRUE(extension_->frameworkLoaded());
        // Added once the extension exists, so a raised count means that the extension's own
        // handler for that name has already run.
        for (const char* name : {kScreenIsLockedNotification, kScreenIsUnlockedNotification,
                                 kScreensDidSleepNotification, kScreensDidWakeNotification}) {
            arrivals.observe(notifier, name);
        }
        // Start-up work sits on the queues until this call; without it the first policies would be
        // missing from the recorder.
        clock->runUntilIdle();
    }

    // Posts a system notification on the bus and runs the main-queue work it causes.
    void announce(const char* name) {
        // Read before posting: an arrival counted in between would make the wait below expect one
        // more than will ever come.
        const int seen = arrivals.count(name);
        notifier.post(name);
        ASSERT_TRUE(arrivals.waitFor(name, seen + 1)) << name;
        clock->runUntilIdle();
    }

    // Waits for a translated desktop signal and runs what it causes.
    void expectArrival(const char* name, int count) {
        // Here the count is the total for that name since the observers were added, not an
        // increase as in announce, because the signal was sent before this call.
        ASSERT_TRUE(arrivals.waitFor(name, count)) << name;
        clock->runUntilIdle();
    }

    // Keeps just the final policy per renderer, so it suits checks where the number of calls does
    // not matter; takeByRenderer is used where it does.
    std::map<int, P> lastPolicies() { return PolicyRecorder::lastPolicies(recorder.take()); }

    // The shared log, where the extension's own lines go.
    static std::vector<std::string> extensionMessages() {
        return testing::logMessages(platform::paths::containerDocuments() / "extension.log");
    }
    // Set during construction, after the world has put the temporary home in place. The log is
    // shared, so lines already in it must not count for this test.
    const std::size_t linesBeforeTest_ = extensionMessages().size();
    std::vector<std::string> extensionMessagesSinceStart() const {
        const auto all = extensionMessages();
        // The min keeps the start within the vector if the log now has fewer lines than before;
        // the result is then empty.
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(linesBeforeTest_, all.size())),
                                        all.end());
    }
    // Compares whole lines, so the text must match exactly, but says nothing about order or
    // repeats.
    bool logged(const std::string& message) const {
        const auto lines = extensionMessagesSinceStart();
        return std::find(lines.begin(), lines.end(), message) != lines.end();
    }

    test::PrivateBus systemBus;
    std::unique_ptr<AurivexExtension> extension_;
};

TEST_F(PolicyObserversTest, TheDesktopsOwnLockSignalsLetTheLockScreenPlayUnderAlwaysPauseDesktop) {
    writePrefs(R"({"userPaused": false, "alwaysPauseDesktop": true, "pauseWhenOccluded": false, "desktopOccluded": false})");
    prefs.reload();
    registry.setPresentationMode("desktop");
    const auto one = addRenderer(1);
    const auto two = addRenderer(2);
    startExtension();
    EXPECT_EQ(lastPolicies(), (std::map<int, P>{{one->debugID(), P::paused}, {two->debugID(), P::paused}}))
        << "the power-state loop's first state pauses the desktop";

    // The lock signal comes over the session bus and the unlock signal over the system bus, so
    // this test covers both sources.
    test::BusPeer screenSaver(sessionBus.address());
    screenSaver.own("org.freedesktop.ScreenSaver");
    screenSaver.emit("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", true);
    expectArrival(kScreenIsLockedNotification, 1);
    EXPECT_TRUE(registry.isScreenLocked());
    // The list must match in full: one call per renderer, unanimated. The recorder sorts by
    // debugID, so the expected calls stand in that order too.
    EXPECT_EQ(recorder.takeByRenderer(),
              (std::vector<Call>{Call{one->debugID(), P::full, false}, Call{two->debugID(), P::full, false}}))
        << "the effective mode \"locked\" is exempt";
    EXPECT_TRUE(logged("[Extension] Screen locked"));

    test::BusPeer login(systemBus.address());
    login.own("org.freedesktop.login1");
    // The path ends in c7, the session id that startExtension passes in desktopSignals.
    login.emit(kSessionPath, "org.freedesktop.login1.Session", "Unlock");
    expectArrival(kScreenIsUnlockedNotification, 1);
    EXPECT_FALSE(registry.isScreenLocked());
    // With the lock gone the mode is "desktop" again, and alwaysPauseDesktop applies as it did at
    // the start.
    EXPECT_EQ(lastPolicies(), (std::map<int, P>{{one->debugID(), P::paused}, {two->debugID(), P::paused}}));
    EXPECT_TRUE(logged("[Extension] Screen unlocked — recomputed policy"));
}

TEST_F(PolicyObserversTest, APausedDisplayStaysPausedWhateverRecomputes) {
    // The 1 in pausedDisplays is the display given to the first renderer; the second, on display
    // 2, shows what an unpaused one gets from the same events.
    writePrefs(R"({"userPaused": false, "alwaysPauseDesktop": false, "pauseWhenOccluded": false, "desktopOccluded": false, "pausedDisplays": [1]})");
    prefs.reload();
    const auto one = addRenderer(1);
    const auto two = addRenderer(2);
    startExtension();
    EXPECT_EQ(lastPolicies(), (std::map<int, P>{{one->debugID(), P::paused}, {two->debugID(), P::full}}));

    announce(kScreenIsLockedNotification);
    announce(kScreenIsUnlockedNotification);
    EXPECT_EQ(lastPolicies(), (std::map<int, P>{{one->debugID(), P::paused}, {two->debugID(), P::full}}))
        << "unlocking does not resume the display the user paused";

    announce(kScreensDidSleepNotification);
    announce(kScreensDidWakeNotification);
    // Waking recomputes a second time after one second, so the clock must pass that point before
    // the check covers both passes.
    clock->advance(1s);
    EXPECT_EQ(lastPolicies(), (std::map<int, P>{{one->debugID(), P::paused}, {two->debugID(), P::full}}))
        << "nor does waking";

    // On battery at 60 asks for reduced, which the second renderer gets; the first stays at the
    // higher level, paused.
    sysfs.battery("BAT0", "Discharging", 60);
    clock->advance(30s);
    EXPECT_EQ(lastPolicies(), (std::map<int, P>{{one->debugID(), P::paused}, {two->debugID(), P::reduced}}))
        << "nor a power change";
}

TEST_F(PolicyObserversTest, SleepPausesAtOnceAndKeepsEverySourceFromResumingUntilWakeRecomputesTwice) {
    observePrefsChanges();
    const auto one = addRenderer(1);
    const auto two = addRenderer(2);
    startExtension();
    EXPECT_EQ(lastPolicies(), (std::map<int, P>{{one->debugID(), P::full}, {two->debugID(), P::full}}));

    announce(kScreensDidSleepNotification);
    EXPECT_TRUE(registry.isDisplayAsleep());
    EXPECT_EQ(recorder.takeByRenderer(),
              (std::vector<Call>{Call{one->debugID(), P::paused, false}, Call{two->debugID(), P::paused, false}}));
    EXPECT_TRUE(logged("[Extension] Displays asleep — paused all renderers"));

    // Awake, this reading would give reduced, as it does after the wake below, so the pause
    // recorded for it comes from the sleep flag.
    sysfs.battery("BAT0", "Discharging", 60);
    clock->advance(30s);
    writePrefs(R"({"userPaused": false, "alwaysPauseDesktop": false, "pauseWhenOccluded": true, "desktopOccluded": true})");
    announcePrefsChange();
    const auto whileAsleep = recorder.take();
    EXPECT_EQ(whileAsleep.size(), 4u) << "a power change and a preference change, each to both renderers";
    for (const auto& call : whileAsleep) EXPECT_EQ(call.policy, P::paused) << "renderer #" << call.renderer;

    // Lifts the occlusion before waking, leaving the battery as the one rule that still asks for
    // something. The calls this causes are thrown away so that the next check holds the wake
    // alone.
    writePrefs(R"({"userPaused": false, "alwaysPauseDesktop": false, "pauseWhenOccluded": false, "desktopOccluded": false})");
    announcePrefsChange();
    recorder.take();
    announce(kScreensDidWakeNotification);
    EXPECT_FALSE(registry.isDisplayAsleep());
    const std::vector<Call> woken{Call{one->debugID(), P::reduced, false}, Call{two->debugID(), P::reduced, false}};
    EXPECT_EQ(recorder.takeByRenderer(), woken) << "the derived policy at once";
    EXPECT_TRUE(logged("[Extension] Displays awake — recomputed policy (locked: false)"));
    // Stops one millisecond short and then steps over it, which pins the second pass to exactly
    // one second after the wake.
    clock->advance(999ms);
    EXPECT_TRUE(recorder.take().empty());
    clock->advance(1ms);
    EXPECT_EQ(recorder.takeByRenderer(), woken) << "and again one second later";
}

TEST_F(PolicyObserversTest, WithoutRenderersEachEventOnlyWritesItsFlagAndItsLine) {
    startExtension();
    announce(kScreenIsLockedNotification);
    EXPECT_TRUE(registry.isScreenLocked());
    announce(kScreensDidSleepNotification);
    EXPECT_TRUE(registry.isDisplayAsleep());
    // No unlock was announced, so the lock flag outlives sleep and wake, and the last line reports
    // locked: true.
    announce(kScreensDidWakeNotification);
    clock->advance(1s);
    EXPECT_FALSE(registry.isDisplayAsleep());
    EXPECT_TRUE(recorder.take().empty());
    const auto lines = extensionMessagesSinceStart();
    // Cuts off the start-up lines. If the lock line is missing, the list is empty and the
    // comparison fails.
    const std::vector<std::string> events(std::find(lines.begin(), lines.end(), "[Extension] Screen locked"), lines.end());
    EXPECT_EQ(events, (std::vector<std::string>{"[Extension] Screen locked",
                                                "[Extension] Displays asleep — paused all renderers",
                                                "[Extension] Displays awake — recomputed policy (locked: true)"}));
    // The power monitor writes to the world's own log, not the shared one, hence messages() here.
    const auto powerLines = messages();
    EXPECT_NE(std::find(powerLines.begin(), powerLines.end(), "[PowerMonitor] Started (thermal: 0)"), powerLines.end());
}

}  // namespace
}  // namespace orvane::ext
