/*
 * Exercises named notifications between processes on a D-Bus session bus, and their delivery
 * inside one process when there is no bus. Tests register inbox recorders under names of their
 * own, post from this process, a peer program or dbus-send, and then wait for a closing "done"
 * post. Since that post is sent last, its arrival means that the counts of the earlier names are
 * final. The tests at the end start a private bus and kill it, or point the environment at no bus
 * at all.
 */
#include "platform/notify/DarwinNotifications.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/system/ProcessRunner.h"
#include "tests/fixtures/ScopedEnvironment.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::platform::notify {
namespace {

using namespace std::chrono_literals;
using system::ProcessRunner;

// Counts deliveries per name and lets the test wait for one without sleeping.
class Inbox {
public:
    // The callback holds a plain pointer to this inbox, so the inbox has to outlive the
    // observations that use it. It runs on the notifier's delivery thread while the test reads on
    // its own, which is why every access takes the mutex.
    DarwinNotifications::Callback recorder() {
        return [this](std::string_view name) {
            std::lock_guard lock(mutex_);
            ++counts_[std::string(name)];
            threads_.push_back(std::this_thread::get_id());
            changed_.notify_all();
        };
    }
    // Returns true once at least `count` deliveries have come, even if more did, and false after
    // ten seconds. A test that wants an exact number therefore calls count() afterwards.
    bool waitFor(const std::string& name, int count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return counts_[name] >= count; });
    }
    int count(const std::string& name) {
        std::lock_guard lock(mutex_);
        // A name that never arrived is inserted with 0, so asking for it gives 0 and not an error.
        return counts_[name];
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        // Hands out a copy made under the lock, so the caller can loop over it while deliveries go
        // on.
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> counts_;
    std::vector<std::thread::id> threads_;
};

// Names of one test run, so parallel tests on the same bus never see each other's posts.
std::string uniqueName(const std::string& stem) {
    // GoogleTest knows the current test only while one is running, so this may be called from a
    // test body but not from a static initializer. The stem "done" in a test named T gives a name
    // ending in ".T.<pid>.done".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return "com.quorlane.orvane.test." + std::string(info->name()) + "." + std::to_string(::getpid()) + "." + stem;
}

// Skips or fails in SetUp, which keeps the test body from running without a bus. The notifier is a
// member and so is built before that check. Observations are locals of the test bodies, so they
// end before the notifier and the inbox are destroyed.
class DarwinNotificationsOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "needs a session bus: run under scripts/with-dbus";
        }
        ASSERT_TRUE(notifier.connectedToBus());
    }
    DarwinNotifications notifier;
    Inbox inbox;
};

TEST_F(DarwinNotificationsOnBus, PostsOfAnotherProcessArrive) {
    const auto name = uniqueName("changed");
    const auto done = uniqueName("done");
    // Both observers are registered before the peer starts, since a post that nobody observes yet
    // is not kept for later.
    auto observation = notifier.observe(name, inbox.recorder());
    auto ending = notifier.observe(done, inbox.recorder());
    auto peer = ProcessRunner::run(ORVANE_NOTIFY_PEER, {"post", name, "3", done}, {.watchdog = 10s});
    ASSERT_TRUE(peer.ok()) << peer.error().message;
    ASSERT_TRUE(peer->exitedWith(0)) << peer->output;
    // One sender's signals arrive in order, so its last post closes the count.
    ASSERT_TRUE(inbox.waitFor(done));
    EXPECT_EQ(inbox.count(name), 3);
}

TEST_F(DarwinNotificationsOnBus, AnotherProcessReceivesOurPosts) {
    const auto name = uniqueName("changed");
    const auto ready = uniqueName("ready");
    const auto done = uniqueName("done");
    auto readiness = notifier.observe(ready, inbox.recorder());
    // Written by the runner thread and read here only after join(), so it needs no lock.
    Result<system::ProcessResult> peer = commonError("not run");
    // The run lasts until the peer exits, and the peer exits only after it has seen `done` or
    // given up. It needs a thread of its own so that this one can post in the meantime.
    std::thread runner([&] { peer = ProcessRunner::run(ORVANE_NOTIFY_PEER, {"observe", name, ready, done}, {.watchdog = 10s}); });
    // The peer posts `ready` after installing its observers, so posts made from here on reach it.
    // The outcome is kept in a variable because an assertion here would return before join(), and
    // destroying a joinable thread terminates the program.
    const bool peerReady = inbox.waitFor(ready);
    if (peerReady) {
        notifier.post(name);
        notifier.post(name);
        notifier.post(done);
    }
    runner.join();
    ASSERT_TRUE(peerReady);
    ASSERT_TRUE(peer.ok()) << peer.error().message;
    EXPECT_TRUE(peer->exitedWith(0)) << peer->output;
    // The peer counts only `name`, so the two posts give 2 and the `done` post is not included.
    EXPECT_EQ(peer->output, "received 2\n");
}

TEST_F(DarwinNotificationsOnBus, OwnPostsArriveOncePerObserverOnTheDeliveryThread) {
    const auto name = uniqueName("changed");
    const auto done = uniqueName("done");
    // Declared before the observations, so it is destroyed after them and its recorder never
    // points at a dead inbox.
    Inbox second;
    auto first = notifier.observe(name, inbox.recorder());
    auto other = notifier.observe(name, second.recorder());
    auto ending = notifier.observe(done, inbox.recorder());
    notifier.post(name);
    notifier.post(done);
    ASSERT_TRUE(inbox.waitFor(done));
    EXPECT_EQ(inbox.count(name), 1);
    EXPECT_EQ(second.count(name), 1);
    // Callbacks must not run inside post(): every recorded thread differs from the one that
    // posted.
    for (auto id : inbox.threads()) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(DarwinNotificationsOnBus, OnlyTheObservedNameArrivesAndEachPostOnce) {
    // A quote must not break out of the match rule; a post that matches both the quoted
    // name's rule and its own still arrives once.
    const auto quoted = uniqueName("it's");
    // This is the quoted name cut off just before its quote. A match rule that ended at the quote
    // would match this name instead, and the counts below would show it.
    const auto plain = uniqueName("it");
    const auto unobserved = uniqueName("other");
    const auto done = uniqueName("done");
    Inbox plainInbox;
    auto quotedObservation = notifier.observe(quoted, inbox.recorder());
    auto plainObservation = notifier.observe(plain, plainInbox.recorder());
    auto ending = notifier.observe(done, inbox.recorder());
    notifier.post(plain);
    notifier.post(unobserved);
    notifier.post(quoted);
    notifier.post(done);
    ASSERT_TRUE(inbox.waitFor(done));
    EXPECT_EQ(inbox.count(quoted), 1);
    EXPECT_EQ(inbox.count(plain), 0);
    EXPECT_EQ(inbox.count(unobserved), 0);
    EXPECT_EQ(plainInbox.count(plain), 1);
    EXPECT_EQ(plainInbox.count(quoted), 0);
}

TEST_F(DarwinNotificationsOnBus, AnyProgramCanPostWithDbusSend) {
    const auto name = uniqueName("changed");
    auto observation = notifier.observe(name, inbox.recorder());
    // Sends the signal by hand, to pin down its form on the bus: the fixed path, the interface and
    // member, and the notification's name as a single string argument.
    auto sent = ProcessRunner::run("/usr/bin/dbus-send", {"--session", "--type=signal", kNotifyPath,
                                                          std::string(kNotifyInterface) + "." + kNotifyMember,
                                                          "string:" + name});
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    ASSERT_TRUE(sent->exitedWith(0)) << sent->output;
    EXPECT_TRUE(inbox.waitFor(name));
}

TEST_F(DarwinNotificationsOnBus, CancelledAndDestroyedObservationsReceiveNothing) {
    const auto name = uniqueName("changed");
    const auto done = uniqueName("done");
    Inbox cancelledInbox;
    Inbox destroyedInbox;
    auto cancelled = notifier.observe(name, cancelledInbox.recorder());
    { auto destroyed = notifier.observe(name, destroyedInbox.recorder()); }
    // One observation ends by an explicit cancel() and the other by leaving its scope; both must
    // have stopped before the posts below.
    cancelled.cancel();
    EXPECT_FALSE(cancelled.active());
    auto ending = notifier.observe(done, inbox.recorder());
    notifier.post(name);
    notifier.post(done);
    ASSERT_TRUE(inbox.waitFor(done));
    EXPECT_EQ(cancelledInbox.count(name), 0);
    EXPECT_EQ(destroyedInbox.count(name), 0);

    // Observing the name again after its rule was dropped installs it anew.
    auto again = notifier.observe(name, inbox.recorder());
    // The name lost its last observer above, so this post arrives only if observing it again set
    // up the match once more.
    notifier.post(name);
    EXPECT_TRUE(inbox.waitFor(name));
}

TEST_F(DarwinNotificationsOnBus, AnObserverMayCancelItselfFromItsCallback) {
    const auto name = uniqueName("changed");
    const auto done = uniqueName("done");
    // Declared ahead of the callback so that the lambda can refer to it. The assignment is
    // complete before the first post, so the callback cancels the real observation and not the
    // empty one.
    NotificationObservation self;
    std::atomic<int> calls{0};
    self = notifier.observe(name, [&](std::string_view) {
        ++calls;
        // cancel() otherwise waits for a running callback, so from inside that callback it must
        // return without waiting, or the delivery thread would wait for itself.
        self.cancel();
    });
    auto ending = notifier.observe(done, inbox.recorder());
    notifier.post(name);
    notifier.post(name);
    notifier.post(done);
    ASSERT_TRUE(inbox.waitFor(done));
    // The second post was sent before `done` but after the first one's callback had cancelled, so
    // it must not be counted.
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(DarwinNotificationsOnBus, CancelWaitsForARunningCallback) {
    const auto name = uniqueName("changed");
    std::mutex mutex;
    std::condition_variable entered;
    bool inside = false;
    std::atomic<bool> finished{false};
    std::atomic<bool> release{false};
    // Stays inside the callback until `release` is set, and sets `finished` as its last step, so
    // `finished` tells whether the callback has run to its end.
    auto observation = notifier.observe(name, [&](std::string_view) {
        {
            std::lock_guard lock(mutex);
            inside = true;
        }
        entered.notify_all();
        while (!release) std::this_thread::yield();
        finished = true;
    });
    notifier.post(name);
    {
        std::unique_lock lock(mutex);
        // Makes sure that the callback is running before cancel() is called; otherwise cancel()
        // would have nothing to wait for.
        ASSERT_TRUE(entered.wait_for(lock, 10s, [&] { return inside; }));
    }
    // The release comes from another thread because this one is about to block in cancel(). The 20
    // ms give cancel() time to start while the callback is still held.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        release = true;
    });
    observation.cancel();
    // A cancel() that returned at once would most likely find this still false, as the callback is
    // held for another 20 ms.
    EXPECT_TRUE(finished.load());
    releaser.join();
}

TEST(DarwinNotificationsLosingTheBus, LaterPostsStayWithinTheProcess) {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    test::TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const auto socket = folder.path() / "bus";
    const auto pidFile = folder.path() / "pid";
    Result<system::ProcessResult> daemon = commonError("not run");
    std::thread runner([&] {
        // The shell starts the bus in the background and stores its process ID. Writing to pid.tmp
        // and renaming it means that a reader never sees half a number. The final wait keeps the
        // shell alive as long as the bus, so run() returns only when the bus is gone. The argument
        // "sh" becomes $0 and the folder $1.
        daemon = ProcessRunner::run("/bin/sh",
                                    {"-c", "/usr/bin/dbus-daemon --session --nofork --nopidfile --address=unix:path=$1/bus & "
                                           "echo $! > $1/pid.tmp; mv $1/pid.tmp $1/pid; wait",
                                     "sh", folder.path().string()},
                                    {.watchdog = 20s});
    });
    pid_t daemonPid = 0;
    // Waits for both the process ID and the socket, because either can appear first. 2000 attempts
    // with 5 ms pauses make about ten seconds.
    for (int attempt = 0; attempt < 2000 && (daemonPid == 0 || !std::filesystem::exists(socket)); ++attempt) {
        // While the file does not exist yet, the read fails and the ID stays 0, which means
        // another round.
        std::ifstream(pidFile) >> daemonPid;
        if (daemonPid == 0 || !std::filesystem::exists(socket)) std::this_thread::sleep_for(5ms);
    }
    if (daemonPid <= 0) {
        runner.join();
        FAIL() << "the private bus did not start";
    }

    // Lives outside the block below, so it outlasts the notifier and the observation that record
    // into it.
    Inbox inbox;
    const std::string name = "com.quorlane.orvane.test.bus-loss";
    {
        DarwinNotifications notifier(DarwinNotifications::Options{.busAddress = "unix:path=" + socket.string()});
        EXPECT_TRUE(notifier.connectedToBus());
        auto observation = notifier.observe(name, inbox.recorder());
        notifier.post(name);
        EXPECT_TRUE(inbox.waitFor(name, 1));

        ::kill(daemonPid, SIGTERM);
        // Returns once the shell has seen the bus exit, so the next post is certainly made without
        // a running bus.
        runner.join();
        notifier.post(name);
        EXPECT_TRUE(inbox.waitFor(name, 2));
        // Exactly two: the post over the bus and the later local one, with neither of them
        // delivered twice.
        EXPECT_EQ(inbox.count(name), 2);
        EXPECT_FALSE(notifier.connectedToBus());
    }
}

TEST(DarwinNotificationsWithoutBus, DeliversWithinTheProcessAndSaysSoOnce) {
    test::TemporaryFolder runtime;
    ASSERT_FALSE(runtime.path().empty());
    // Held in an optional so that the test can end these settings before its last checks rather
    // than at the end of its scope.
    std::optional<test::ScopedEnvironment> settings(std::in_place);
    settings->set("DBUS_SESSION_BUS_ADDRESS", nullptr);
    // Points at an empty folder, so a bus socket looked up there is not found either.
    settings->set("XDG_RUNTIME_DIR", runtime.path().c_str());

    // Has to be read before the notifiers are built, because building them may be what triggers
    // the report.
    const bool reportedBefore = DarwinNotifications::missingBusReported();
    ::testing::internal::CaptureStderr();
    {
        DarwinNotifications fromEnvironment;
        // A second notifier without a bus, this time through an explicit address with no socket
        // behind it. Together the two show that the message is not repeated for each notifier.
        DarwinNotifications fromAddress(DarwinNotifications::Options{.busAddress = "unix:path=" + runtime.path().string() + "/none"});
        EXPECT_FALSE(fromEnvironment.connectedToBus());
        EXPECT_FALSE(fromAddress.connectedToBus());

        Inbox inbox;
        Inbox cancelledInbox;
        auto observation = fromEnvironment.observe("com.quorlane.orvane.test.local", inbox.recorder());
        auto cancelled = fromEnvironment.observe("com.quorlane.orvane.test.local", cancelledInbox.recorder());
        auto ending = fromEnvironment.observe("com.quorlane.orvane.test.done", inbox.recorder());
        cancelled.cancel();
        fromEnvironment.post("com.quorlane.orvane.test.local");
        fromEnvironment.post("com.quorlane.orvane.test.local");
        fromEnvironment.post("com.quorlane.orvane.test.done");
        ASSERT_TRUE(inbox.waitFor("com.quorlane.orvane.test.done"));
        EXPECT_EQ(inbox.count("com.quorlane.orvane.test.local"), 2);
        EXPECT_EQ(cancelledInbox.count("com.quorlane.orvane.test.local"), 0);
        for (auto id : inbox.threads()) EXPECT_NE(id, std::this_thread::get_id());
    }
    const std::string logged = ::testing::internal::GetCapturedStderr();

    settings.reset();

    // Said once per process: here, unless an earlier test in this process already did.
    const std::string marker = "delivered within this process only";
    const auto first = logged.find(marker);
    if (reportedBefore) {
        EXPECT_EQ(first, std::string::npos) << logged;
    } else {
        EXPECT_NE(first, std::string::npos) << logged;
        // Searching again from just past the first match finds a second message if there is one.
        EXPECT_EQ(logged.find(marker, first + 1), std::string::npos) << logged;
    }
    EXPECT_TRUE(DarwinNotifications::missingBusReported());
}

}  // namespace
}  // namespace orvane::platform::notify
