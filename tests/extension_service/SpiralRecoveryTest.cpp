// The stall recovery's marker, cool-down and counter, in virtual time.

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "AurivexExtension/RuntimeHelpers.h"
#include "AurivexExtension/SpiralRecovery.h"
#include "AurivexExtension/WallpaperExtensionConfig.h"
#include "ExtensionHarness.h"
#include "InProcessHome.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/DarwinNotifications.h"
#include "platform/wallpaperkit/Listener.h"
#include "platform/wallpaperkit/WallpaperKitFramework.h"

namespace orvane::ext {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::dispatch::ManualClock;

// Puts any text in the marker's place without going through recover(), so that malformed and
// future markers can be tried.
void writeMarker(const std::string& text) {
    fs::create_directories(SpiralRecovery::lastRecoveryURL().parent_path());
    std::ofstream(SpiralRecovery::lastRecoveryURL(), std::ios::binary | std::ios::trunc) << text;
}

std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
    return count;
}

// Marker, counter, wall clock and log are shared by the whole process, so SetUp puts the first
// three into a known state and notes where the log ends. The tests then call recover() with an
// agent pid and a count of empty connections, and judge the outcome by the new log text and the
// marker.
class SpiralRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first, since the marker's and the log's paths are derived from HOME.
        testing::inProcessHome();
        clock_ = std::make_shared<ManualClock>();
        // The wall clock of these tests: an instant of 2026 moved on by the manual clock, and
        // stepped by hand where a test says so (a suspend, a clock set back).
        SpiralRecovery::installWallClock([clock = clock_, start = clock_->now(), step = step_] {
            return kWallStart + (clock->now() - start) + std::chrono::nanoseconds(step->load());
        });
        fs::remove(SpiralRecovery::lastRecoveryURL());
        SpiralRecovery::resetCounter();
        // Noted last, so that newLog() holds only what the test itself causes.
        logStart_ = testing::extensionLogSize();
    }
    void TearDown() override { SpiralRecovery::installWallClock(nullptr); }

    static constexpr std::chrono::system_clock::time_point kWallStart{std::chrono::seconds(1797600000)};
    // Steps add up, and a negative one sets the wall clock back. The manual clock does not move.
    void stepWallClock(std::chrono::nanoseconds by) { *step_ += by.count(); }

    std::string newLog() const { return testing::extensionLogText(logStart_); }
    // The dash belongs to the fragment: a held-off or suppressed recovery logs "STUCK (" instead
    // and is not counted here.
    std::size_t signals() const { return occurrences(newLog(), "  [spiral] STUCK — "); }
    std::size_t holdOffs() const { return occurrences(newLog(), "s cooldown) — holding off"); }

    std::shared_ptr<ManualClock> clock_;
    // Atomic because the wall clock function may be called from threads other than the test's.
    const std::shared_ptr<std::atomic<std::int64_t>> step_ = std::make_shared<std::atomic<std::int64_t>>(0);
    std::size_t logStart_ = 0;
};

TEST(SpiralMarker, ReadsOnlyWholeFiniteDecimalNumbers) {
    testing::inProcessHome();
    // Surrounding white space is allowed, and so are a sign and an exponent, but the rest must be
    // one number to its end: "12abc" and "1 2" give nothing rather than 12 or 1. The literal with
    // the two high bytes is split because a hex escape would otherwise take the digits 12 as part
    // of itself.
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"1797600000.25", 1797600000.25}, {"  1797600000.5\n", 1797600000.5}, {"\r\n42\t", 42.0},
        {"-3.5", -3.5},                   {"1e3", 1000.0},                  {"12abc", std::nullopt},
        {"", std::nullopt},               {"abc", std::nullopt},            {"inf", std::nullopt},
        {"nan", std::nullopt},            {"\xff\xfe" "12", std::nullopt},  {"1 2", std::nullopt},
    };
    const fs::path marker = testing::inProcessHome() / "marker";
    for (const auto& c : cases) {
        std::ofstream(marker, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(SpiralRecovery::readMarker(marker), c.value) << '"' << c.text << '"';
    }
    // A missing file reads the same as a malformed one.
    EXPECT_EQ(SpiralRecovery::readMarker(testing::inProcessHome() / "absent"), std::nullopt);
}

TEST(SpiralMarker, WritesTheShortestRoundTripWithAFraction) {
    // A whole number still gets ".0", so the text always has a fraction.
    EXPECT_EQ(SpiralRecovery::formatMarker(1797600000.0), "1797600000.0");
    EXPECT_EQ(SpiralRecovery::formatMarker(1797600000.125), "1797600000.125");
    const double awkward = 1797600000.1;
    // .1 has no exact binary form, so the test compares the number read back rather than the text.
    EXPECT_EQ(std::stod(SpiralRecovery::formatMarker(awkward)), awkward);
}

TEST_F(SpiralRecoveryTest, SignalsThenHoldsOffUntilTheCoolDownHasPassed) {
    // SetUp removed the marker, so there is no cool-down to wait for and the first call signals at
    // once.
    SpiralRecovery::recover(77, 4);
    EXPECT_EQ(signals(), 1u);
    EXPECT_NE(newLog().find("  [spiral] STUCK — 4 consecutive empty connections from agent pid 77, no acquire. "
                            "Signaling app to killall WallpaperAgent.\n"),
              std::string::npos);
    // Exact equality is meant: the marker is written in a form that reads back as the same double.
    EXPECT_EQ(SpiralRecovery::readMarker(SpiralRecovery::lastRecoveryURL()), SpiralRecovery::nowSince1970());

    clock_->advance(19s);
    SpiralRecovery::recover(77, 5);
    EXPECT_NE(newLog().find("  [spiral] STUCK (agent pid 77, 5 empty) but signaled 19s ago (< 20s cooldown) — "
                            "holding off\n"),
              std::string::npos)
        << newLog();
    EXPECT_EQ(signals(), 1u);

    // Now 20 s have passed since the signal, and 20 is no longer below the limit. It also shows
    // that holding off leaves the marker alone: had the call at 19 s renewed it, the age here
    // would be 1 s.
    clock_->advance(1s);
    SpiralRecovery::recover(77, 6);
    EXPECT_EQ(signals(), 2u);
}

TEST_F(SpiralRecoveryTest, AMarkerAheadHoldsOffWithinOneCoolDownAndIsMalformedBeyond) {
    // Up to 20 s ahead: the hold-off lasts until 20 s past the marker.
    writeMarker(SpiralRecovery::formatMarker(SpiralRecovery::nowSince1970() + 20));
    SpiralRecovery::recover(9, 4);
    EXPECT_NE(newLog().find("but signaled -20s ago (< 20s cooldown)"), std::string::npos) << newLog();
    // The marker was 20 s ahead, so after 39 s its age is 19 s and the call still holds off. One
    // second later the age is 20 s and the signal goes out, 40 s after the start.
    clock_->advance(39s);
    SpiralRecovery::recover(9, 5);
    EXPECT_EQ(holdOffs(), 2u);
    clock_->advance(1s);
    SpiralRecovery::recover(9, 6);
    EXPECT_EQ(signals(), 1u);
    // Further ahead, up to the year 2100: no hold-off at all, and the marker is overwritten.
    for (const std::string& marker :
         {SpiralRecovery::formatMarker(SpiralRecovery::nowSince1970() + 20.5), std::string("4102444800.0")}) {
        // The signal just before would hold this call off, but the planted text replaces its
        // marker. At 20.5 s ahead it is past the one cool-down that is tolerated, so recover()
        // signals at once.
        writeMarker(marker);
        SpiralRecovery::recover(9, 7);
        EXPECT_EQ(SpiralRecovery::readMarker(SpiralRecovery::lastRecoveryURL()), SpiralRecovery::nowSince1970())
            << marker;
    }
    // One signal from the first half and one for each planted marker, with no further hold-off.
    EXPECT_EQ(signals(), 3u);
    EXPECT_EQ(holdOffs(), 2u);
}

// "Now" is the wall clock's at each call: a suspend (the monotonic clock stands still while
// the wall clock moves on) ends a cool-down, and a clock set back makes the marker one ahead.
TEST_F(SpiralRecoveryTest, NowIsTheWallClocksAtEachCall) {
    SpiralRecovery::recover(4, 4);
    ASSERT_EQ(signals(), 1u);
    stepWallClock(std::chrono::hours(1));
    // The manual clock has not moved, yet the marker is now 3600 s old, so the call signals and
    // writes a new marker an hour after the start.
    SpiralRecovery::recover(4, 5);
    EXPECT_EQ(signals(), 2u) << "an hour of suspend is past the cool-down\n" << newLog();
    // Worked out from the constants rather than from nowSince1970(), so it also checks that
    // function's idea of now.
    EXPECT_EQ(SpiralRecovery::readMarker(SpiralRecovery::lastRecoveryURL()),
              std::chrono::duration<double>((kWallStart + std::chrono::hours(1)).time_since_epoch()).count());
    // Puts now 10 s before the marker just written, an age of -10 s, which is within one cool-down
    // and holds off.
    stepWallClock(-std::chrono::seconds(10));
    SpiralRecovery::recover(4, 6);
    EXPECT_NE(newLog().find("but signaled -10s ago"), std::string::npos) << newLog();
    // The steps add up to 310 s before the marker, far beyond the 20 s allowed, so it counts as
    // malformed.
    stepWallClock(-std::chrono::minutes(5));
    SpiralRecovery::recover(4, 7);
    EXPECT_EQ(signals(), 3u) << "a marker five minutes ahead is malformed";
}

// Without the framework every request naming a host class is refused, so the host only
// looks stuck: restarting it would not help, and nothing is signalled.
TEST_F(SpiralRecoveryTest, NothingIsSignalledWhenTheFrameworkDidNotLoad) {
    SpiralRecovery::setFrameworkMissing(true);
    SpiralRecovery::recover(8, 4);
    // The flag belongs to the process, so it is cleared before the checks and cannot silence later
    // tests.
    SpiralRecovery::setFrameworkMissing(false);
    EXPECT_NE(newLog().find("  [spiral] STUCK (agent pid 8, 4 empty) but WallpaperExtensionKit did not load — "),
              std::string::npos)
        << newLog();
    EXPECT_EQ(signals(), 0u);
    // No marker is written, so this call starts no cool-down for a later, real signal.
    EXPECT_FALSE(fs::exists(SpiralRecovery::lastRecoveryURL()));
}

TEST_F(SpiralRecoveryTest, AMalformedOrUnboundedMarkerCountsAsNeverSignalled) {
    // The two texts fail at different points: the first is no number at all, while 1e300 is a
    // finite number and can only be turned down for lying too far ahead of now.
    for (const char* text : {"not a number", "1e300"}) {
        writeMarker(text);
        SpiralRecovery::recover(5, 4);
        const auto written = SpiralRecovery::readMarker(SpiralRecovery::lastRecoveryURL());
        // Asserted because the next line dereferences it.
        ASSERT_TRUE(written) << text;
        EXPECT_EQ(*written, SpiralRecovery::nowSince1970()) << text;
    }
    // The clock stands still between the rounds, so the second signal shows that the planted
    // marker, not the first round's signal, decides.
    EXPECT_EQ(signals(), 2u);
    EXPECT_EQ(holdOffs(), 0u);
}

TEST_F(SpiralRecoveryTest, AMarkerThatIsNoPlainFileNeitherHangsNorIsWrittenThrough) {
    const fs::path marker = SpiralRecovery::lastRecoveryURL();
    fs::create_directories(marker.parent_path());
    // A FIFO is read without waiting for a writer, and counts as never signalled.
    ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here, so
    // a plain open would hang the test.
    EXPECT_EQ(SpiralRecovery::readMarker(marker), std::nullopt);
    SpiralRecovery::recover(3, 4);
    EXPECT_EQ(signals(), 1u);
    // Clears the path so that the link can be made there.
    fs::remove(marker);
    // A link to a device is no marker either.
    fs::create_symlink("/dev/zero", marker);
    // Reading the device to its end would never finish, so it must be turned down before that.
    EXPECT_EQ(SpiralRecovery::readMarker(marker), std::nullopt);
    // Removes the link itself, not the device it points to.
    fs::remove(marker);
    // A hard link to a file elsewhere is replaced by a marker of its own.
    const fs::path elsewhere = testing::inProcessHome() / "elsewhere.txt";
    std::ofstream(elsewhere) << "keep me";
    // Both names now lead to the same file, so writing the marker in place would change
    // elsewhere.txt too. The text is no number either, so the call below is free to signal.
    fs::create_hard_link(elsewhere, marker);
    SpiralRecovery::recover(3, 5);
    EXPECT_EQ(signals(), 2u);
    std::ifstream kept(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "keep me");
    // The old text under the other name together with a new marker here shows that the name was
    // given a new file.
    EXPECT_EQ(SpiralRecovery::readMarker(marker), SpiralRecovery::nowSince1970());
    fs::remove(elsewhere);
}

TEST_F(SpiralRecoveryTest, TheCounterCountsAndResets) {
    EXPECT_EQ(SpiralRecovery::incrementCounter(), 1);
    EXPECT_EQ(SpiralRecovery::incrementCounter(), 2);
    SpiralRecovery::resetCounter();
    EXPECT_EQ(SpiralRecovery::counterValue(), 0);
}

// The whole road from empty connections to the signal, through the real accept path, with
// the cool-down on the manual clock.
TEST_F(SpiralRecoveryTest, EmptyConnectionsThroughTheAcceptPathSignalAgainAfterTheCoolDown) {
    if (::geteuid() != 0) GTEST_SKIP() << "the trusted stand-in host must be root's";
    auto framework = platform::wallpaperkit::WallpaperKitFramework::load(ORVANE_WALLPAPERKIT_LIBRARY);
    ASSERT_TRUE(framework) << framework.error().message;
    // The accept path looks host classes up through this process-wide function, so it is set
    // before the listener takes connections.
    installHostClassLookup([fw = *framework](std::string_view name) { return fw.lookUpClass(name); });

    testing::TemporaryFolder folder("orvane-spiral");
    ::chmod(folder.path().c_str(), 0755);
    const fs::path client = testing::installClient(folder.path() / "trusted");
    ::chmod(client.parent_path().c_str(), 0755);
    ::setenv("ORVANE_TRUSTED_CALLER_DIRS", client.parent_path().c_str(), 1);
    const fs::path socket = folder.path() / "run" / "extension.sock";
    // Hands each connection to the extension's own accept function, so counting and recovery run
    // as they do in service.
    auto listener = platform::wallpaperkit::Listener::listen(
        socket, [](platform::wallpaperkit::Connection c) { return WallpaperExtensionConfig::accept(std::move(c)); });
    ASSERT_TRUE(listener) << listener.error().message;

    auto& notifier = platform::notify::DarwinNotifications::shared();
    // Atomic because the callback adds to it while the test polls it below.
    std::atomic<int> posted{0};
    auto observation = notifier.observe(SpiralRecovery::kAgentStuckNotification, [&](std::string_view) { ++posted; });

    std::size_t invalidations = 0;
    // Makes one connection that sends no request and waits until the extension has logged both its
    // start and its end. Running them strictly one after another is what makes the count of
    // consecutive empty connections predictable.
    const auto emptyConnection = [&] {
        testing::ChildProcess child(client, {socket.string(), "hold"}, {}, folder.path() / "client.out");
        // invalidations still holds the number of earlier connections, so the loop waits for one
        // accepted line more than that, for at most 2000 x 5 ms, about 10 seconds.
        for (int i = 0; i < 2000 && occurrences(newLog(), "XPC accepted with full protocol") <= invalidations; ++i)
            std::this_thread::sleep_for(5ms);
        // The client's hold command ends when its input closes; it then drops the connection and
        // exits.
        child.closeInput();
        (void)child.wait();
        // Raised before the second wait, so that the wait is for this connection's own line and
        // not an earlier one.
        ++invalidations;
        for (int i = 0; i < 2000 && occurrences(newLog(), "context(s) for reuse") < invalidations; ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(occurrences(newLog(), "context(s) for reuse"), invalidations) << newLog();
    };

    // The fourth empty connection signals and the fifth falls into the cool-down, which gives one
    // signal and one hold-off. The real time spent waiting does not count, because the cool-down
    // follows the manual clock.
    for (int i = 0; i < 5; ++i) emptyConnection();
    EXPECT_EQ(signals(), 1u) << newLog();
    EXPECT_EQ(holdOffs(), 1u);
    clock_->advance(20s);
    emptyConnection();
    EXPECT_EQ(signals(), 2u) << newLog();
    EXPECT_NE(newLog().find("  [spiral] STUCK — 6 consecutive empty connections"), std::string::npos);
    EXPECT_EQ(SpiralRecovery::counterValue(), 6) << "a signal does not reset the run";

    // Without a bus no notification can arrive, so the count is only checked when there is one.
    if (notifier.connectedToBus()) {
        // Delivery may lag behind the log, so it gets up to 400 x 5 ms, about 2 seconds. Two are
        // expected for two signals, as holding off posts nothing.
        for (int i = 0; i < 400 && posted.load() < 2; ++i) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(posted.load(), 2);
    }
    (*listener)->stop();
    // The lookup is shared by the process and would otherwise stay in place for the tests that
    // follow.
    installHostClassLookup(nullptr);
}

}  // namespace
}  // namespace orvane::ext
