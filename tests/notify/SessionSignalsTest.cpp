// The desktop's lock and sleep signals on private buses, as the adapter translates them.

#include "platform/notify/SessionSignals.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/BusPeer.h"
#include "tests/fixtures/PrivateBus.h"

namespace orvane::platform::notify {
namespace {

using namespace std::chrono_literals;
using test::BusPeer;
using test::PrivateBus;

constexpr const char* kSession = "c7";
// The object path that belongs to kSession. The two change together, or the signals emitted here
// would be for another session.
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c7";

// What the adapter passed on, in order; the test waits for a name instead of sleeping.
class Received {
public:
    // The callback refers to this object and takes its mutex, so the object must outlive the
    // adapter that calls it.
    SessionSignals::Callback recorder() {
        return [this](std::string_view name) {
            std::lock_guard lock(mutex_);
            names_.emplace_back(name);
            changed_.notify_all();
        };
    }
    // The names so far, once `last` has arrived (or after ten seconds without it).
    std::vector<std::string> until(const std::string& last) {
        std::unique_lock lock(mutex_);
        // Compares only the newest name, so `last` should be the one that ends the expected
        // sequence. On a timeout the list so far is still returned, and the caller's comparison
        // then shows what did arrive.
        changed_.wait_for(lock, 10s, [&] { return !names_.empty() && names_.back() == last; });
        return names_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> names_;
};

// Each test gets two private buses and an adapter bound to them. The order of the members matters:
// the adapter takes the addresses of both buses and the recorder, so it is built last and
// destroyed first.
class SessionSignalsTest : public ::testing::Test {
protected:
    PrivateBus sessionBus;
    PrivateBus systemBus;
    Received received;
    SessionSignals adapter{SessionSignals::Options{sessionBus.address(), systemBus.address(), kSession},
                           received.recorder()};
};

TEST_F(SessionSignalsTest, TheScreenSaverLocksAndUnlocksAndARepeatedStateIsHeardOnce) {
    ASSERT_TRUE(adapter.observesSessionBus());
    BusPeer screenSaver(sessionBus.address());
    screenSaver.own("org.freedesktop.ScreenSaver");
    // Only the change to true and the last change to false count. If the first false were passed
    // on too, the wait below could end at that early unlock and the list would not match.
    for (bool active : {false, true, true, false}) {
        screenSaver.emit("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", active);
    }
    EXPECT_EQ(received.until(kScreenIsUnlockedNotification),
              (std::vector<std::string>{kScreenIsLockedNotification, kScreenIsUnlockedNotification}))
        << "the start counts as unlocked, so the first false and the second true are no change";
}

TEST_F(SessionSignalsTest, TheLoginManagerCountsOnlyFromItsOwnerAndForThisSession) {
    ASSERT_TRUE(adapter.observesSystemBus());
    EXPECT_EQ(adapter.sessionPath(), kSessionPath);

    // This peer sends the right paths, interfaces and members but never owns the login manager's
    // name, so only its sender tells its signals apart.
    BusPeer impostor(systemBus.address());
    impostor.emit(kSessionPath, "org.freedesktop.login1.Session", "Lock");
    impostor.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true);
    // Waits until the bus has handled the signals above, so they come before the real ones and
    // cannot slip in after the final check.
    impostor.roundTrip();

    BusPeer login(systemBus.address());
    // The name gets its owner only after the adapter has started, so the adapter has to learn of
    // owners that appear later.
    login.own("org.freedesktop.login1");
    // Session c8 is not the adapter's c7, so this Lock must add no entry ahead of the real one.
    login.emit("/org/freedesktop/login1/session/c8", "org.freedesktop.login1.Session", "Lock");
    login.emit(kSessionPath, "org.freedesktop.login1.Session", "Lock");
    login.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true);
    login.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", false);
    login.emit(kSessionPath, "org.freedesktop.login1.Session", "Unlock");
    EXPECT_EQ(received.until(kScreenIsUnlockedNotification),
              (std::vector<std::string>{kScreenIsLockedNotification, kScreensDidSleepNotification,
                                        kScreensDidWakeNotification, kScreenIsUnlockedNotification}))
        << "the impostor's signals, routed before the login manager's, and another session's lock count for nothing";
}

TEST(SessionSignals, ASessionIDIsEscapedIntoItsObjectPathAndNoBusIsNoFailure) {
    // Neither address leads to a socket. Construction must still succeed, with both observes
    // functions returning false.
    SessionSignals::Options options;
    options.sessionBusAddress = "unix:path=/nonexistent/orvane-session-bus";
    options.systemBusAddress = "unix:path=/nonexistent/orvane-system-bus";
    options.sessionID = "2";
    SessionSignals adapter(options, [](std::string_view) {});
    EXPECT_FALSE(adapter.observesSessionBus());
    EXPECT_FALSE(adapter.observesSystemBus());

    PrivateBus systemBus;
    options.systemBusAddress = systemBus.address();
    SessionSignals connected(options, [](std::string_view) {});
    // A D-Bus path element built from an ID that starts with a digit has that digit escaped as an
    // underscore and its hexadecimal ASCII code: "2" is 0x32, so it becomes "_32". The ID "c7"
    // starts with a letter and stays as it is.
    EXPECT_EQ(connected.sessionPath(), "/org/freedesktop/login1/session/_32");
}

}  // namespace
}  // namespace orvane::platform::notify
