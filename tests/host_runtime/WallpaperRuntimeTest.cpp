// Runtime control: commands under the watchdog, the agent's restart and wait (with scripted
// pgrep and killall and short limits), the store lock, and the choice of displays.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "HostFixture.h"
#include "host/runtime/WallpaperRuntime.h"
#include "platform/system/Paths.h"

namespace orvane::testing {
namespace {

namespace runtime = host::WallpaperRuntime;
using platform::system::Display;

// A failing command's output is appended to this unchanged, including a trailing newline, as the
// pgrep and killall tests below expect.
constexpr const char* kComponentFailure = "系统壁纸组件操作失败：";

// Limits short enough that every wait below ends in well under a second.
runtime::Timing shortTiming() {
    // With 300 ms to wait and 10 ms between looks, the agent is looked for at most about 30 times,
    // and less often in practice because each look starts a process.
    return runtime::Timing{.commandWatchdog = std::chrono::milliseconds(200),
                           .agentWait = std::chrono::milliseconds(300),
                           .agentPoll = std::chrono::milliseconds(10)};
}

// Replaces the system's pgrep and killall with scripts and reads back how they were called. Each
// script and its log live in the fixture's home.
class WallpaperRuntimeTest : public HostFixture {
protected:
    // A shell script standing in for a system command; the command's arguments are appended
    // to calls.log, one call per line.
    std::filesystem::path script(const std::string& name, const std::string& body) {
        const auto path = home() / name;
        // The call is logged before the body runs, so a body that counts the lines of "$0.log"
        // sees 1 on its first call. That works because the script is started by its full path,
        // which makes "$0.log" this same file.
        std::ofstream(path) << "#!/bin/sh\necho \"$@\" >> '" << (home() / (name + ".log")).string() << "'\n" << body;
        // The owner's execute permission is what lets the file be started as a program.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // Returns one entry per call in the order made; a script that never ran has no log and gives
    // an empty list.
    std::vector<std::string> calls(const std::string& name) {
        std::vector<std::string> lines;
        std::ifstream in(home() / (name + ".log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The setting, such as ORVANE_PGREP, names the program to start in place of the system's own,
    // so it must be set before the runtime call under test.
    void use(const char* setting, const std::filesystem::path& path) { setEnvironment(setting, path.string()); }
};

// The result is a set, so order is lost and repeated lines collapse: "7\n7\n" gives one element.
TEST(WallpaperRuntimeLines, SplitsAtEveryLineEndAndDropsEmptyPieces) {
    // Besides the ASCII line ends this covers U+0085, U+2028 and U+2029 in their UTF-8 bytes. The
    // literal is broken after each hex escape because a following digit would be read as part of
    // the escape. The CR LF pair ends one line, and the empty piece between its halves is dropped.
    EXPECT_EQ(runtime::splitLines("1\n2\r\n3\v4\f5\xC2\x85" "6\xE2\x80\xA8" "7\xE2\x80\xA9" "8\n\n"),
              (std::set<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_TRUE(runtime::splitLines("").empty());
    EXPECT_TRUE(runtime::splitLines("\n\r\n").empty());
    EXPECT_EQ(runtime::splitLines("42"), std::set<std::string>{"42"});
    EXPECT_EQ(runtime::splitLines("7\n7\n"), std::set<std::string>{"7"});
}

TEST(WallpaperRuntimeFailure, IsTheSharedDomainAndCode) {
    const Error error = runtime::failure("消息");
    EXPECT_EQ(error.domain, "OrvaneWallpaper");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.message, "消息");
}

// The unnamed namespace keeps this type apart from the one of the same name in
// SystemCommandTest.cpp.
struct CommandCase {
    const char* name;
    std::string shell;
    bool allowMissingProcess;
    std::optional<std::string> output;  // nothing: the run fails
    std::string failure = {};
};

TEST(WallpaperRuntimeRun, ExitStatusesOutputAndMessages) {
    const std::string long500(500, 'x');
    // 401 characters make 1203 bytes, and the expected message keeps 1200 of them, that is 400
    // whole characters.
    const std::string han401 = [] {
        std::string text;
        for (int i = 0; i < 401; ++i) text += "界";
        return text;
    }();
    // The same exit status 1 appears with the flag off and on to show that only the flag decides
    // it; status 2 and the signal fail with the flag on. The signalled shell printed nothing, so
    // its message is the bare prefix.
    const std::vector<CommandCase> cases = {
        {"success", "printf 'out'; printf 'err' >&2", false, std::string("outerr")},
        {"status 1 refused", "printf 'gone'; exit 1", false, std::nullopt, std::string(kComponentFailure) + "gone"},
        {"status 1 accepted", "printf 'none'; exit 1", true, std::string("none")},
        {"status 2 refused even so", "printf 'bad'; exit 2", true, std::nullopt, std::string(kComponentFailure) + "bad"},
        {"long output cut to 400", "printf '" + long500 + "'; exit 3", false, std::nullopt,
         std::string(kComponentFailure) + std::string(400, 'x')},
        {"cut counts characters, not bytes", "printf '" + han401 + "'; exit 3", false, std::nullopt,
         std::string(kComponentFailure) + han401.substr(0, 400 * 3)},
        {"output that is not UTF-8 is empty", "printf '\\377\\376'; exit 0", false, std::string()},
        {"killed by a signal", "kill -9 $$", true, std::nullopt, std::string(kComponentFailure)},
    };
    // SCOPED_TRACE adds the row's name to a failure, which the shared assertion lines could not
    // tell apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = runtime::run("/bin/sh", {"-c", c.shell}, c.allowMissingProcess);
        if (c.output) {
            ASSERT_TRUE(result.ok()) << result.error().message;
            EXPECT_EQ(*result, *c.output);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message, c.failure);
            EXPECT_EQ(result.error().domain, "OrvaneWallpaper");
        }
    }
}

// The error must keep the path that could not be started, and its domain must differ from the one
// used for commands that ran and failed.
TEST(WallpaperRuntimeRun, PassesALaunchErrorOn) {
    auto result = runtime::run("/nonexistent/command", {});
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("/nonexistent/command"), std::string::npos);
    EXPECT_NE(result.error().domain, "OrvaneWallpaper");
}

TEST(WallpaperRuntimeRun, TerminatesAHangingCommandAtTheWatchdog) {
    const auto started = std::chrono::steady_clock::now();
    // The flag is on, yet being ended by the watchdog is still a failure; the 200 ms limit comes
    // from shortTiming.
    auto result = runtime::run("/bin/sh", {"-c", "printf 'stuck'; exec sleep 30"}, true, shortTiming());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, std::string(kComponentFailure) + "stuck");
    // Left alone the command takes 30 seconds. The bound of 5 leaves a slow machine ample room
    // above the 200 ms limit and still shows an early end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The listing is taken once before the kill and then repeated until it holds an identifier that
// was not in the first one. Here the first set is empty, so 501 counts as new.
TEST_F(WallpaperRuntimeTest, RestartSucceedsOnceANewAgentShowsUp) {
    // Not running before; the third look finds one.
    use("ORVANE_PGREP", script("pgrep", "n=$(wc -l < \"$0.log\")\n[ \"$n\" -ge 3 ] && { echo 501; exit 0; }\nexit 1\n"));
    // killall's status 1 means there was nothing to kill, which must not fail a restart when no
    // agent was running.
    use("ORVANE_KILLALL", script("killall", "echo 'No matching processes'; exit 1\n"));
    auto restarted = runtime::restartAgentAndWait(shortTiming());
    ASSERT_TRUE(restarted.ok()) << restarted.error().message;
    const std::string user = platform::paths::userName();
    // One kill only, limited to the current user's processes.
    EXPECT_EQ(calls("killall"), std::vector<std::string>{"-9 -u " + user + " WallpaperAgent"});
    const auto looks = calls("pgrep");
    // Asserted, not expected, because looks[0] below needs an element. The three calls are the one
    // before the kill and two in the wait; the third prints 501 and ends it.
    ASSERT_EQ(looks.size(), 3u);
    EXPECT_EQ(looks[0], "-u " + user + " -x WallpaperAgent");
}

// Only an identifier missing from the first listing ends the wait, so a process that outlives the
// kill is not taken for the restarted one.
TEST_F(WallpaperRuntimeTest, RestartIgnoresAgentsThatWereThereBefore) {
    // 300 and 301 before; 301 survives the kill, 302 is new.
    use("ORVANE_PGREP", script("pgrep", "n=$(wc -l < \"$0.log\")\n[ \"$n\" -le 1 ] && { printf '300\\n301\\n'; exit 0; }\n"
                                        "[ \"$n\" -le 3 ] && { echo 301; exit 0; }\nprintf '301\\r\\n302\\n'\n"));
    use("ORVANE_KILLALL", script("killall", "exit 0\n"));
    auto restarted = runtime::restartAgentAndWait(shortTiming());
    ASSERT_TRUE(restarted.ok()) << restarted.error().message;
    // Call 1 lists 300 and 301, calls 2 and 3 only 301, and call 4 adds 302, which is not in the
    // first set and ends the wait.
    EXPECT_EQ(calls("pgrep").size(), 4u);
}

// 77 is listed before and after the kill, so it never counts as new and the wait runs out after
// its 300 ms.
TEST_F(WallpaperRuntimeTest, RestartFailsWhenTheAgentStaysDown) {
    use("ORVANE_PGREP", script("pgrep", "echo 77\n"));
    use("ORVANE_KILLALL", script("killall", "exit 0\n"));
    auto restarted = runtime::restartAgentAndWait(shortTiming());
    ASSERT_FALSE(restarted.ok());
    EXPECT_EQ(restarted.error().message, "系统壁纸服务未能重新启动");
    // It kept looking, about once per poll interval plus the command's own time.
    EXPECT_GE(calls("pgrep").size(), 3u);
}

// Status 1 from the first call means no agent is running and is accepted; status 3 from the second
// is an error that ends the wait at once.
TEST_F(WallpaperRuntimeTest, RestartEndsEarlyWhenListingFails) {
    use("ORVANE_PGREP", script("pgrep", "n=$(wc -l < \"$0.log\")\n[ \"$n\" -le 1 ] && exit 1\necho 'pgrep: broken'; exit 3\n"));
    use("ORVANE_KILLALL", script("killall", "exit 0\n"));
    auto restarted = runtime::restartAgentAndWait(shortTiming());
    ASSERT_FALSE(restarted.ok());
    // The command's own failure is passed on, not the message for an agent that stayed down.
    EXPECT_EQ(restarted.error().message, std::string(kComponentFailure) + "pgrep: broken\n");
    // One call before the kill and one after it: the failed listing is not tried again.
    EXPECT_EQ(calls("pgrep").size(), 2u);
}

// Status 1, nothing to kill, would be accepted here; status 2 says killall itself went wrong, so
// the reload fails with its output.
TEST_F(WallpaperRuntimeTest, ReloadRefusesAKillallFailure) {
    use("ORVANE_KILLALL", script("killall", "echo 'killall: bad option'; exit 2\n"));
    auto reloaded = runtime::reloadAgent(shortTiming());
    ASSERT_FALSE(reloaded.ok());
    EXPECT_EQ(reloaded.error().message, std::string(kComponentFailure) + "killall: bad option\n");
}

// The body's value becomes the result of the call, and the lock file is still there afterwards,
// empty and open to its owner only.
TEST_F(WallpaperRuntimeTest, StoreLockRunsTheBodyAndLeavesTheFileAlone) {
    auto value = runtime::withStoreLock([]() -> Result<int> { return 42; }, lockFile());
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, 42);
    struct stat status {};
    // Looked at after the call has returned, so this also shows that releasing the lock does not
    // delete the file.
    ASSERT_EQ(::stat(lockFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, 0);

    // A failing body passes its failure on and still releases the lock.
    auto failed = runtime::withStoreLock([]() -> Result<void> { return runtime::failure("body"); }, lockFile());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "body");
    // A lock left behind by the failed body would make this call fail, since a second open of the
    // file competes even within one process.
    EXPECT_TRUE(runtime::withStoreLock([]() -> Result<void> { return {}; }, lockFile()).ok());
}

// The call does not wait for the holder: it returns the busy message at once, and ran stays false
// because the body needs the lock first.
TEST_F(WallpaperRuntimeTest, StoreLockHeldElsewhereFailsAtOnceWithoutRunningTheBody) {
    std::filesystem::create_directories(lockFile().parent_path());
    // flock belongs to the open file, so a second open of the same file competes like
    // another process would.
    const int other = ::open(lockFile().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    // LOCK_NB makes this fail instead of hanging the test should something already hold the lock.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    bool ran = false;
    auto result = runtime::withStoreLock([&]() -> Result<void> { ran = true; return {}; }, lockFile());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "另一个壁纸操作正在进行，请稍后重试");
    EXPECT_FALSE(ran);
    ::close(other);
    // Closing the only descriptor of that open file dropped its flock, so the lock can be taken
    // again without removing the file.
    EXPECT_TRUE(runtime::withStoreLock([]() -> Result<void> { return {}; }, lockFile()).ok());
}

// An unusable lock file has a message of its own, so that it is not mistaken for another operation
// in progress.
TEST_F(WallpaperRuntimeTest, StoreLockThatCannotBeOpenedFails) {
    std::filesystem::create_directories(lockFile());  // a folder where the file should be
    auto result = runtime::withStoreLock([]() -> Result<void> { return {}; }, lockFile());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "无法获取动态锁屏配置锁");
}

// Runs the same rows as TargetDisplaysTest.cpp, here through the runtime's displayUUIDs; a change
// to the rules must keep both tables in step.
TEST(WallpaperRuntimeDisplays, SelectionAgainstTheOnlineDisplays) {
    auto display = [](std::uint32_t number, std::string uuid) {
        Display d;
        d.number = number;
        d.uuid = std::move(uuid);
        return d;
    };
    // The list's order is the order of the results: selecting {2, 1} still returns display 1
    // first.
    const std::vector<Display> online = {display(1, kDisplay1), display(2, kDisplay2), display(3, "")};
    using Selection = std::optional<std::vector<std::uint32_t>>;
    struct Case {
        const char* name;
        Selection selection;
        std::vector<Display> displays;
        std::variant<std::vector<std::string>, std::string> expected;
    };
    // One missing number is enough to fail a selection, while a display without a UUID is passed
    // over silently when no selection is made.
    const std::vector<Case> cases = {
        {"every display, nameless one skipped", std::nullopt, online, std::vector<std::string>{kDisplay1, kDisplay2}},
        {"system order, not the selection's", Selection(std::vector<std::uint32_t>{2, 1}), online, std::vector<std::string>{kDisplay1, kDisplay2}},
        {"one display", Selection(std::vector<std::uint32_t>{2}), online, std::vector<std::string>{kDisplay2}},
        {"a display that is not online", Selection(std::vector<std::uint32_t>{5}), online, std::string("目标显示器已断开，请重新选择应用范围")},
        {"one of two not online", Selection(std::vector<std::uint32_t>{1, 5}), online, std::string("目标显示器已断开，请重新选择应用范围")},
        {"nothing online", std::nullopt, {}, std::string("目标显示器已断开")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = runtime::displayUUIDs(c.selection, Result<std::vector<Display>>(c.displays));
        if (auto* uuids = std::get_if<std::vector<std::string>>(&c.expected)) {
            ASSERT_TRUE(result.ok()) << result.error().message;
            EXPECT_EQ(*result, *uuids);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message, std::get<std::string>(c.expected));
        }
    }
    // A listing that failed is told apart from one that is empty: it has its own message and hides
    // the cause.
    auto unreadable = runtime::displayUUIDs(std::nullopt, Result<std::vector<Display>>(commonError("no displays")));
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().message, "无法读取目标显示器");
}

// The second call reads the file anew, so it meets the replaced content and fails although the
// first one succeeded.
TEST_F(WallpaperRuntimeTest, DisplaysComeFromTheDisplaysFile) {
    auto uuids = runtime::displayUUIDs(std::vector<std::uint32_t>{2});
    ASSERT_TRUE(uuids.ok()) << uuids.error().message;
    EXPECT_EQ(*uuids, std::vector<std::string>{kDisplay2});
    std::ofstream(home() / "displays.json") << "{\"displays\": 3}";
    auto broken = runtime::displayUUIDs(std::nullopt);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().message, "无法读取目标显示器");
}

}  // namespace
}  // namespace orvane::testing
