// The staged extension as its own process, driven by stand-in host processes.

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ExtensionHarness.h"
#include "platform/notify/DarwinNotifications.h"
#include "platform/wallpaperkit/FrameMemoryBudget.h"

namespace orvane::ext::testing {
namespace {

namespace fs = std::filesystem;
using platform::notify::DarwinNotifications;

constexpr const char* kAccepted = "XPC accepted with full protocol";
// Searched for as raw bytes, so the dash must stay the same UTF-8 character that the extension
// logs.
constexpr const char* kEmpty = "— EMPTY (no method served)";

std::string pidText(pid_t pid) { return std::to_string(pid); }

// Reads the kernel's count from /proc. For a line such as "Threads:" followed by a tab and 4,
// substr(8) drops the label and stoi skips the tab. Gives -1 when the process is gone or the line
// is missing.
int threadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    }
    return -1;
}

// The most connections the extension serves at once, as its start-up line says.
std::size_t connectionCap(const ExtensionProcess& extension) {
    const std::string log = extension.log();
    const std::string marker = ", at most ";
    const auto at = log.find(marker);
    // stoul stops at the first character that is no digit, so ", at most 64 connections" would
    // give 64. Zero means the marker was not found, and the caller asserts against it.
    return at == std::string::npos ? 0 : std::stoul(log.substr(at + marker.size()));
}

// Bounded generously: a sanitizer build moves the stalled frames' 75 MiB slowly.
bool waitForText(const fs::path& file, const std::string& fragment) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (fileText(file).find(fragment) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The extension exists only after startExtension(), or after a test has filled extension_ itself;
// extension() dereferences the pointer unchecked. Each test gets its own fixture, and with it its
// own home, log and socket, so line counts start from zero.
class ExtensionProcessTest : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE needs that. A failed start prints the whole log, which is
    // where the reason would be.
    void startExtension(ExtensionProcess::Options options = {}) {
        extension_ = std::make_unique<ExtensionProcess>(std::move(options));
        ASSERT_TRUE(extension_->start()) << extension_->log();
        // Installed under the harness's default name and mode, in the folder that the extension
        // was given as ORVANE_TRUSTED_CALLER_DIRS.
        client_ = installClient(extension_->trustedFolder());
    }

    ExtensionProcess& extension() { return *extension_; }

    std::unique_ptr<ExtensionProcess> extension_;
    fs::path client_;
};

// No waits are needed before these checks beyond the one in start(), which returns once the
// extension reports that it accepts connections. The counts are exact, so a line logged twice
// fails as well as one that is missing.
TEST_F(ExtensionProcessTest, StartsWithTheFrameworkCheckedAndTheLibraryScanned) {
    startExtension();
    const std::string pid = pidText(extension().pid());
    EXPECT_EQ(extension().countLines("INIT (PID: " + pid + ") — WallpaperExtensionKit loaded"), 1u) << extension().log();
    EXPECT_EQ(extension().countLines("  [SelfCheck] Runtime layout OK — all 5 critical classes present"), 1u);
    EXPECT_TRUE(fs::exists(extension().documents() / "library.json"));
}

// One request and its expected traces: reply is the text after the arrow in the client's output,
// verboseLine the whole message after the bracketed prefix in the extension's log.
struct StubCase {
    const char* selector;
    const char* reply;
    const char* verboseLine;  // nullptr: logs nothing
};

TEST_F(ExtensionProcessTest, UntrackedStubsGiveTheirFixedAnswers) {
    const std::vector<StubCase> cases = {
        {"isChoiceDownloadedWith:reply:", "true, nil", "isChoiceDownloaded"},
        {"downloadWithChoiceID:reply:", "nil", "download"},
        {"pauseDownloadFor:reply:", "nil", nullptr},
        {"cancelDownloadFor:reply:", "nil", nullptr},
        {"resumeDownloadFor:reply:", "nil", nullptr},
        {"removeDownloadFor:reply:", "nil", nullptr},
        {"migrateSelectedChoiceFor:reply:", "nil, nil", "migrateSelectedChoice"},
        {"migrateFrom:to:reply:", "nil", "migrate"},
        {"skipShuffledContentWithId:reply:", "nil", "skipShuffledContent"},
        {"canSkipShuffledContentWithId:reply:", "false, nil", "canSkipShuffledContent"},
        {"handleDebugRequestFor:reply:", "nil, nil", "handleDebugRequest"},
        {"handleNotificationWithNamed:reply:", "nil", "handleNotification(test-argument)"},
    };
    startExtension();
    std::vector<std::string> commands;
    // The selectors go to a single client run, in table order.
    for (const auto& c : cases) commands.push_back(c.selector);
    const ClientRun run = extension().runClient(client_, commands);
    ASSERT_EQ(run.status, 0) << run.output;
    // This line comes when the connection is over, so waiting for it means that the log read below
    // already holds the messages of the requests before it.
    ASSERT_TRUE(extension().waitForLines(kEmpty)) << extension().log();

    const std::string log = extension().log();
    for (const auto& c : cases) {
        // The line break at the end makes the match cover the whole reply: an expected "nil" is
        // not satisfied by "nil, nil".
        EXPECT_NE(run.output.find(std::string(c.selector) + " => " + c.reply + "\n"), std::string::npos)
            << c.selector << "\n" << run.output;
        if (c.verboseLine) {
            // Bracket and line break pin the message at both ends, so "migrate" cannot be
            // satisfied by the line for "migrateSelectedChoice".
            EXPECT_NE(log.find("] " + std::string(c.verboseLine) + "\n"), std::string::npos) << c.selector;
        }
    }
    // These are the table's entries without a verbose line; their names must not occur anywhere in
    // the log, even as part of a longer line.
    for (const char* silent : {"pauseDownload", "cancelDownload", "resumeDownload", "removeDownload"}) {
        EXPECT_EQ(extension().countLines(silent), 0u) << silent;
    }
    // Only untracked requests came: the connection still counts as empty.
    EXPECT_EQ(extension().countLines(kEmpty), 1u);
}

TEST_F(ExtensionProcessTest, AnOfferedChoiceIsAnsweredWithNothingAndTheConnectionCountsAsServed) {
    startExtension();
    const ClientRun run = extension().runClient(client_, {"addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:"});
    ASSERT_EQ(run.status, 0) << run.output;
    // Waits for the end of the connection first; the zero counts below would prove little while
    // the extension could still be writing about it.
    ASSERT_TRUE(extension().waitForLines("context(s) for reuse")) << extension().log();

    EXPECT_NE(run.output.find("addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply: => nil, nil\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(extension().countLines("] === ADD CHOICE REQUEST ==="), 1u);
    EXPECT_EQ(extension().countLines("is not built yet"), 0u);
    EXPECT_EQ(extension().countLines(kEmpty), 0u) << "a served connection is not empty";
}

TEST_F(ExtensionProcessTest, ARunOfEmptyConnectionsSignalsTheStuckHostOnceWithinTheCoolDown) {
    auto& notifier = DarwinNotifications::shared();
    // Atomic because the callback may run on another thread than the test. Declared before the
    // observation, so it is destroyed after it.
    std::atomic<int> signals{0};
    // Observing starts before the extension does, so that an early signal would be counted too.
    auto observation = notifier.observe("com.quorlane.orvane.wallpaper.agentStuck", [&](std::string_view) { ++signals; });
    startExtension();

    // Three are one short of the limit of four, so nothing about a spiral may be logged yet.
    // emptyConnection returns only after the invalidation was logged, which keeps the connections
    // strictly one after another.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(extension().emptyConnection(client_)) << extension().log();
    EXPECT_EQ(extension().countLines("[spiral]"), 0u);

    // The fourth in a row reaches the limit and causes the one real signal of this test.
    ASSERT_TRUE(extension().emptyConnection(client_));
    EXPECT_EQ(extension().countLines("  [spiral] STUCK — 4 consecutive empty connections from agent pid "), 1u)
        << extension().log();
    EXPECT_EQ(extension().countLines("no acquire. Signaling app to killall WallpaperAgent."), 1u);
    // The signal also leaves this file under the temporary home, so a run of the test does not
    // touch the caches of the real user.
    const std::string marker = extension().home().string() +
                               "/Library/Containers/com.quorlane.orvane.wallpaperhost.extension/Data/Library/Caches/"
                               "aurivex-last-recovery";
    EXPECT_TRUE(fs::exists(marker));

    // The run goes on to five, but the signal just sent is too recent, so the extension logs that
    // it holds off.
    ASSERT_TRUE(extension().emptyConnection(client_));
    EXPECT_EQ(extension().countLines(", 5 empty) but signaled "), 1u) << extension().log();
    EXPECT_EQ(extension().countLines("s cooldown) — holding off"), 1u);

    // A tracked request resets the run: three more empty connections call nothing, the
    // fourth calls the recovery again (held off by the cool-down).
    const ClientRun served = extension().runClient(client_, {"updateWithId:request:reply:"});
    ASSERT_EQ(served.status, 0) << served.output;
    // Five empty connections and the served one make six invalidations. Without this wait the
    // served connection could still be closing when the next run begins, and blur the counts.
    ASSERT_TRUE(extension().waitForLines("context(s) for reuse", 6));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(extension().emptyConnection(client_));
    // Still the two lines from before, one for the signal and one for holding off; the three new
    // connections added none.
    EXPECT_EQ(extension().countLines("[spiral]"), 2u) << extension().log();
    ASSERT_TRUE(extension().emptyConnection(client_));
    // The count in this message is 4 and not 9, which shows that the served request set the run
    // back to zero.
    EXPECT_EQ(extension().countLines(", 4 empty) but signaled "), 1u) << extension().log();

    // Without a bus no notification can arrive here, so only the log is checked. The loop allows
    // about one second (200 times 5 ms) for delivery; the exact count then shows that neither
    // held-off attempt sent a signal.
    if (notifier.connectedToBus()) {
        for (int i = 0; i < 200 && signals.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(signals.load(), 1);
    }
}

TEST_F(ExtensionProcessTest, MissingHostClassesAreNamedInTableOrderAndTheConnectionGoesOn) {
    ExtensionProcess::Options options;
    // The order here differs on purpose from the expected log line: AuditTokenXPC is first in this
    // list and last in the log, so the message cannot simply echo the variable.
    options.environment["ORVANE_WALLPAPERKIT_HIDE_CLASSES"] =
        "AuditTokenXPC,WallpaperSnapshotXPC,WallpaperChoiceRequestAdditionResultXPC";
    startExtension(options);
    const ClientRun run = extension().runClient(client_, {"canSkipShuffledContentWithId:reply:"});
    EXPECT_NE(run.output.find("canSkipShuffledContentWithId:reply: => false, nil"), std::string::npos) << run.output;
    ASSERT_TRUE(extension().waitForLines("context(s) for reuse"));
    EXPECT_EQ(extension().countLines(
                  "]   MISSING types: WallpaperSnapshotXPC, WallpaperChoiceRequestAdditionResultXPC, AuditTokenXPC"),
              1u)
        << extension().log();
    // Names only one of the three hidden classes, since the self-check covers just its critical
    // ones. The full stop after the name makes sure that no other follows.
    EXPECT_EQ(extension().countLines("  [SelfCheck] UNSUPPORTED RUNTIME — missing: WallpaperSnapshotXPC. "
                                     "Rendering/snapshots may be degraded."),
              1u);
}

TEST_F(ExtensionProcessTest, WithoutTheFrameworkItStillServesAndOnlyTheRegistryHearsTheLibrary) {
    ExtensionProcess::Options options;
    // A path that does not exist makes the load fail, and the extension must log that and still
    // come up: startExtension() asserts that it listens.
    options.framework = "/nonexistent/WallpaperExtensionKit";
    startExtension(options);
    const std::string pid = pidText(extension().pid());
    EXPECT_EQ(extension().countLines("INIT (PID: " + pid + ") — dlopen failed: /nonexistent/WallpaperExtensionKit"),
              1u)
        << extension().log();
    EXPECT_EQ(extension().countLines("[SelfCheck]"), 0u);
    EXPECT_EQ(extension().countLines("observers are not built yet"), 0u);
    EXPECT_FALSE(fs::exists(extension().documents() / "library.json")) << "no scan without the framework";

    // With no host class allowed, only requests whose arguments are plain values get through.
    const ClientRun run = extension().runClient(client_, {"handleNotificationWithNamed:reply:"});
    EXPECT_NE(run.output.find("handleNotificationWithNamed:reply: => nil\n"), std::string::npos) << run.output;
    ASSERT_TRUE(extension().waitForLines("context(s) for reuse"));
    // The match ends after the second name and a comma, so it fixes how the list begins but not
    // its full length.
    EXPECT_EQ(extension().countLines("]   MISSING types: WallpaperIDXPC, WallpaperCreationRequestXPC, "), 1u);
    // The counterpart to the request above: this one is refused with an error, while the
    // notification request with its plain argument was answered.
    const ClientRun refused = extension().runClient(client_, {"isChoiceDownloadedWith:reply:"});
    EXPECT_NE(refused.output.find("isChoiceDownloadedWith:reply: => error:"), std::string::npos) << refused.output;

    auto& notifier = DarwinNotifications::shared();
    // Everything that needs no bus has been checked by now; the skip leaves out only the
    // notification part.
    if (!notifier.connectedToBus()) GTEST_SKIP() << "needs a session bus: run under scripts/with-dbus";
    notifier.post("com.quorlane.orvane.wallpaper.libraryChanged");
    // Waiting for this line shows that the notification reached the process, so the two checks
    // after it do not pass merely because nothing had arrived yet.
    EXPECT_TRUE(extension().waitForLines("[WallpaperState] Library changed — cached thumbnail URL cleared"))
        << extension().log();
    EXPECT_EQ(extension().countLines("[Extension] Library changed notification received"), 0u);
    EXPECT_FALSE(fs::exists(extension().documents() / "library.json"));
}

// Records that are a link to a device or a FIFO once ended the extension at every start (out
// of memory) or held it before its socket existed; now they are only unreadable records.
TEST_F(ExtensionProcessTest, RecordsThatAreNoPlainFilesDoNotStopTheStart) {
    const std::string a = "0F4C1D2E-3B4A-4C5D-8E6F-7A8B9C0D1E2F";
    const std::string b = "5D3A9B1C-7E2F-4A6B-9C8D-1E0F2A3B4C5D";
    // Creates a video folder with a clip and returns the path where its record belongs, without
    // creating the record. The caller puts something there that is no plain file.
    auto prepare = [](const ExtensionProcess& extension, const std::string& id) {
        const fs::path folder = extension.documents() / "videos" / id;
        fs::create_directories(folder);
        std::ofstream(folder / "clip.mp4") << "video";
        return folder / "metadata.json";
    };
    ExtensionProcess::Options options;
    // Built by hand because startExtension() would launch at once. The constructor already
    // provides the documents folder, so the records can be in place before the first scan.
    extension_ = std::make_unique<ExtensionProcess>(options);
    // Reading this device never reaches an end, so a reader that takes the whole file would grow
    // without limit.
    fs::create_symlink("/dev/zero", prepare(*extension_, a));
    // Opening a FIFO for reading blocks until a writer comes, and none ever does here.
    ASSERT_EQ(::mkfifo(prepare(*extension_, b).c_str(), 0600), 0);
    ASSERT_TRUE(extension_->start()) << extension_->log();
    // Both folders count as videos although neither record can be read, and the index below must
    // name both.
    EXPECT_EQ(extension().countLines("[VideoLibrary] Scanned: 2 video(s)"), 1u) << extension().log();
    const std::string index = fileText(extension().documents() / "library.json");
    EXPECT_NE(index.find(a), std::string::npos) << index;
    EXPECT_NE(index.find(b), std::string::npos) << index;
}

// Without the framework the host's tracked requests are refused for their classes and their
// connections closed: each still counts as served, and a run of truly empty connections
// signals nothing, since a restarted host would be refused the same.
TEST_F(ExtensionProcessTest, WithoutTheFrameworkRefusedRequestsServeTheirConnectionAndNothingIsSignalled) {
    ExtensionProcess::Options options;
    options.framework = "/nonexistent/WallpaperExtensionKit";
    startExtension(options);
    const ClientRun refused = extension().runClient(client_, {"acquireWithId:request:reply:"});
    EXPECT_NE(refused.output.find("acquireWithId:request:reply: => error:"), std::string::npos) << refused.output;
    // The refused connection has to be over before the empty ones begin; a late end could reset
    // their run or be mistaken for one of their invalidations.
    ASSERT_TRUE(extension().waitForLines("context(s) for reuse")) << extension().log();
    EXPECT_GE(extension().countLines("XPC protocol error (pid: "), 1u);
    EXPECT_EQ(extension().countLines(kEmpty), 0u) << extension().log();

    // Four is the number that triggers a signal when the framework is loaded, so this run reaches
    // the decision and shows that it goes the other way.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(extension().emptyConnection(client_)) << extension().log();
    EXPECT_EQ(extension().countLines(", 4 empty) but WallpaperExtensionKit did not load — "), 1u) << extension().log();
    EXPECT_EQ(extension().countLines("Signaling app"), 0u);
    // The file left behind by a real signal must be missing too, so this attempt starts no
    // cool-down.
    EXPECT_FALSE(fs::exists(extension().home() / "Library/Containers/com.quorlane.orvane.wallpaperhost.extension/Data/"
                                                 "Library/Caches/aurivex-last-recovery"));
}

TEST_F(ExtensionProcessTest, ALibraryChangeRescansWhenTheFrameworkIsThere) {
    startExtension();
    auto& notifier = DarwinNotifications::shared();
    if (!notifier.connectedToBus()) GTEST_SKIP() << "needs a session bus: run under scripts/with-dbus";
    // The scan at start-up has already written this file. Removing it means that its return can
    // come only from the rescan.
    fs::remove(extension().documents() / "library.json");
    notifier.post("com.quorlane.orvane.wallpaper.libraryChanged");
    EXPECT_TRUE(extension().waitForLines("] [Extension] Library changed notification received, re-scanned"))
        << extension().log();
    EXPECT_TRUE(fs::exists(extension().documents() / "library.json"));
    // The same notification has two listeners, the rescan and the wallpaper state, and each must
    // log it.
    EXPECT_TRUE(extension().waitForLines("[WallpaperState] Library changed"));
}

TEST_F(ExtensionProcessTest, ProtocolViolationsCloseTheirConnectionWithALogLine) {
    startExtension();
    // One client run commits all three violations; the client has to see each one closed, and the
    // extension has to log one protocol error for each.
    const ClientRun run =
        extension().runClient(client_, {"raw:oversized", "raw:malformed", "raw:unknown-selector"});
    for (const char* kind : {"oversized", "malformed", "unknown-selector"}) {
        EXPECT_NE(run.output.find("raw:" + std::string(kind) + " => closed\n"), std::string::npos) << run.output;
    }
    EXPECT_TRUE(extension().waitForLines("XPC protocol error (pid: ", 3)) << extension().log();
    // A new client with a valid request shows that the violations cost only their own connections
    // and not the process.
    const ClientRun after = extension().runClient(client_, {"isChoiceDownloadedWith:reply:"});
    EXPECT_NE(after.output.find("=> true, nil"), std::string::npos) << "the extension lives on\n" << after.output;
}

// Connections are served by the same few threads however many are open; one more than the
// extension serves at once is closed with a log line, and once they go the next is served.
TEST_F(ExtensionProcessTest, ConnectionsBeyondTheCapAreRefusedAndNoneCostsAThread) {
    ExtensionProcess::Options quiet;
    quiet.verbose = false;  // a thousand connections would otherwise fill the log
    startExtension(quiet);
    // One connection is served and finished before the threads are counted, so the baseline is
    // that of an extension that has already worked. Its line is also the first of those counted at
    // the end.
    ASSERT_EQ(extension().runClient(client_, {"isChoiceDownloadedWith:reply:"}).status, 0);
    ASSERT_TRUE(extension().waitForLines(kEmpty, 1));
    const int threads = threadsOf(extension().pid());
    const std::size_t cap = connectionCap(extension());
    ASSERT_GT(cap, 0u) << extension().log();

    const fs::path output = extension().home() / "hold-many.out";
    // Asks for exactly one connection more than the cap, so a single one has to be refused while
    // the others stay open.
    ChildProcess holder(client_, {extension().socket().string(), "hold-many:" + std::to_string(cap + 1)}, {}, output);
    ASSERT_TRUE(waitForText(output, "held ")) << fileText(output);
    const std::string refused = "XPC refused: " + std::to_string(cap) + " connections already open";
    ASSERT_TRUE(extension().waitForLines(refused)) << extension().log();
    // Equality and not a bound: even one additional thread for all these connections fails the
    // test.
    EXPECT_EQ(threadsOf(extension().pid()), threads) << "with " << cap << " connections open";
    // The holder still occupies every place, so a well-formed request from a trusted client gets
    // an error as well.
    const ClientRun turnedAway = extension().runClient(client_, {"isChoiceDownloadedWith:reply:"});
    EXPECT_NE(turnedAway.output.find("=> error:"), std::string::npos) << turnedAway.output;

    // End of input tells the holder to let go of its connections and finish.
    holder.closeInput();
    ASSERT_TRUE(holder.wait());
    // One line from the first client and one for each held connection: a cap of 64 would need 65.
    // The longer limit allows for closing that many.
    ASSERT_TRUE(extension().waitForLines(kEmpty, cap + 1, std::chrono::seconds(30))) << extension().countLines(kEmpty);
    const ClientRun served = extension().runClient(client_, {"isChoiceDownloadedWith:reply:"});
    EXPECT_NE(served.output.find("=> true, nil"), std::string::npos) << served.output;
}

// Connections that stall in the middle of large frames hold no more than the budget for
// partial frames: the one that would go past it is cut off, the others and the process
// stay, and the budget comes back when they close.
TEST_F(ExtensionProcessTest, StalledPartialFramesAreCutOffAtTheBudget) {
    startExtension();
    // The size reckoned for each stalled frame; the number that fits follows from it and from the
    // extension's own limit.
    constexpr std::size_t kStalledBytes = 15u * 1024u * 1024u;
    // Whole-number division gives the frames that fit completely. With a limit of 64 MiB, for
    // example, 64 / 15 gives 4, and the fifth would go past it.
    const std::size_t fitting = platform::wallpaperkit::FrameMemoryBudget::kSharedLimit / kStalledBytes;
    const fs::path output = extension().home() / "stall.out";
    ChildProcess staller(client_, {extension().socket().string(), "stall:" + std::to_string(fitting + 1)}, {}, output);
    ASSERT_TRUE(waitForText(output, "stalled ")) << fileText(output);
    // The client reports how many connections are still stalled. The line break after the number
    // keeps an expected 4 from matching 40.
    EXPECT_NE(fileText(output).find("stalled " + std::to_string(fitting) + "\n"), std::string::npos) << fileText(output);
    // Exactly one, so neither the connections that fit nor the same connection a second time may
    // log it.
    EXPECT_EQ(extension().countLines("— closing: partial frames of all connections already hold the most memory allowed"),
              1u)
        << extension().log();
    // Runs while the staller still holds its partial frames, so the budget is nearly used up at
    // this moment.
    const ClientRun during = extension().runClient(client_, {"isChoiceDownloadedWith:reply:"});
    EXPECT_NE(during.output.find("=> true, nil"), std::string::npos) << "small frames still pass\n" << during.output;

    staller.closeInput();
    ASSERT_TRUE(staller.wait());
    // The staller's fitting + 1 connections, including the one cut off, and the client in between
    // make fitting + 2 invalidations. Only after the last of them has the whole budget come back.
    ASSERT_TRUE(extension().waitForLines("context(s) for reuse", fitting + 2)) << extension().log();
    // With the budget given back, as many stall again as before.
    const fs::path again = extension().home() / "stall-again.out";
    // Asks for just the number that fits. If a closed connection had kept its share, at least one
    // of these would be cut off and the reported number would be smaller.
    ChildProcess second(client_, {extension().socket().string(), "stall:" + std::to_string(fitting)}, {}, again);
    ASSERT_TRUE(waitForText(again, "stalled "));
    EXPECT_NE(fileText(again).find("stalled " + std::to_string(fitting) + "\n"), std::string::npos) << fileText(again);
}

// Uses no fixture, because startExtension() asserts a successful start and here the start has to
// fail.
TEST(ExtensionStart, AnUnsafeSocketFolderEndsTheProcessWithAReason) {
    TemporaryFolder open("orvane-open");
    // Open to every user for writing, which the extension must refuse as a place for its socket.
    fs::permissions(open.path(), fs::perms::all);
    ExtensionProcess::Options options;
    // Replaces the harness's own socket path, since options are applied over the defaults.
    options.environment["ORVANE_EXTENSION_SOCKET"] = (open.path() / "extension.sock").string();
    ExtensionProcess extension(options);
    EXPECT_FALSE(extension.start());
    // The process has already ended by itself. start() noticed that and kept the status, so stop()
    // sends no signal and returns the exit code 1.
    EXPECT_EQ(extension.stop(), 1);
    // Still readable after stop(), since the log lives in the home folder and not with the
    // process.
    EXPECT_EQ(extension.countLines("[Extension] Cannot listen on " + (open.path() / "extension.sock").string()), 1u)
        << extension.log();
}

TEST_F(ExtensionProcessTest, SigtermEndsTheProcessCleanly) {
    startExtension();
    const fs::path socket = extension().socket();
    // Zero means that the signal was handled and the process exited normally; the default action
    // of SIGTERM would give -15.
    EXPECT_EQ(extension().stop(), 0);
    // The socket file must be removed by the extension itself: the harness deletes the home only
    // when the fixture goes.
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_EQ(extension().countLines("[Extension] Stopped by signal 15"), 1u);
}

}  // namespace
}  // namespace orvane::ext::testing
