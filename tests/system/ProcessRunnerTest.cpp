/*
 * Runs small system commands through ProcessRunner::run and checks what it reports: how the child
 * ended, its merged output, its CPU time, and whether the watchdog or the output limit stepped in.
 * Most tests go through a helper that turns a failure to start into a test failure. The watchdog
 * tests rely on the child having a process group of its own, which is signalled as a whole.
 */
#include "platform/system/ProcessRunner.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace orvane::platform::system {
namespace {

using Termination = ProcessResult::Termination;
using namespace std::chrono_literals;

// Dead means no such process, or one that has exited and waits only to be reaped.
bool processIsDead(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No line to read means the process has no entry in /proc any more.
    if (!std::getline(stat, line)) return true;
    // The line looks like "123 (sh) S 1 ...", and the name in parentheses may itself contain
    // spaces or a parenthesis. Searching from the end finds the one that closes the name; the
    // state letter stands two characters further on.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return true;
    const char state = line[close + 2];
    return state == 'Z' || state == 'X';
}

// Records a failure if the child cannot be started and hands back an empty result, so the calling
// test carries on and its own checks still run.
ProcessResult runOrFail(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                        const ProcessOptions& options = {}) {
    auto result = ProcessRunner::run(executable, arguments, options);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? std::move(result.value()) : ProcessResult{};
}

TEST(ProcessRunner, ReportsHowTheChildEnded) {
    // The code is the exit status for a child that exited and the signal's number for one that was
    // killed; $$ in the scripts is the shell's own process id.
    struct Case {
        std::vector<std::string> script;
        Termination termination;
        int code;
    };
    const Case cases[] = {
        {{"-c", "exit 0"}, Termination::Exited, 0},
        {{"-c", "exit 1"}, Termination::Exited, 1},
        {{"-c", "exit 7"}, Termination::Exited, 7},
        {{"-c", "exit 255"}, Termination::Exited, 255},
        {{"-c", "kill -9 $$"}, Termination::Signalled, SIGKILL},
        {{"-c", "kill -TERM $$"}, Termination::Signalled, SIGTERM},
    };
    for (const auto& c : cases) {
        auto result = runOrFail("/bin/sh", c.script);
        EXPECT_EQ(result.termination, c.termination) << c.script[1];
        EXPECT_EQ(result.code, c.code) << c.script[1];
        EXPECT_FALSE(result.watchdogFired);
    }
}

TEST(ProcessRunner, TellsTheCpuTimeTheChildSpent) {
    // The shell counts for a while and then waits in a sleep that costs nothing.
    auto busy = runOrFail("/bin/sh", {"-c", "i=0; while [ $i -lt 100000 ]; do i=$((i+1)); done"});
    auto idle = runOrFail("/bin/sh", {"-c", "sleep 0.3"});
    EXPECT_GT(busy.cpuSeconds, 0.05);
    // The sleep takes 0.3 seconds by the clock but hardly any CPU, which tells CPU time apart from
    // elapsed time.
    EXPECT_LT(idle.cpuSeconds, busy.cpuSeconds);
}

TEST(ProcessRunner, MergesOutputAndErrorsInWritingOrder) {
    auto result = runOrFail("/bin/sh", {"-c", "echo one; echo two >&2; echo three; echo four >&2"});
    // The order across the two streams survives only if both are written into the same pipe.
    EXPECT_EQ(result.output, "one\ntwo\nthree\nfour\n");
    EXPECT_TRUE(result.exitedWith(0));
}

TEST(ProcessRunner, PassesArgumentsWithoutAShell) {
    auto result = runOrFail("/bin/echo", {"$HOME; rm -rf /", "`id`", "a b"});
    EXPECT_EQ(result.output, "$HOME; rm -rf / `id` a b\n");
}

TEST(ProcessRunner, GivesTheChildAnEmptyInput) {
    // With no arguments cat copies its input until the end, so it finishes only because that input
    // is empty.
    auto result = runOrFail("/bin/cat", {});
    EXPECT_TRUE(result.exitedWith(0));
    EXPECT_EQ(result.output, "");
}

TEST(ProcessRunner, FailsToStartAMissingExecutable) {
    auto result = ProcessRunner::run("/nonexistent/orvane-command", {"-x"});
    // A failure to start is an error of run() itself, not a result with some exit code.
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("/nonexistent/orvane-command"), std::string::npos);
}

TEST(ProcessRunner, WatchdogEndsAChildThatSleepsForever) {
    auto result = runOrFail("/bin/sleep", {"1000"}, {.watchdog = 100ms});
    EXPECT_TRUE(result.watchdogFired);
    EXPECT_EQ(result.termination, Termination::Signalled);
    EXPECT_EQ(result.code, SIGTERM);
}

TEST(ProcessRunner, WatchdogKillsAGroupThatIgnoresTermination) {
    // An ignored signal stays ignored in the programs the shell starts, so neither the shell nor
    // its sleep ends at the SIGTERM after 100 ms. The SIGKILL follows 50 ms later, and it must
    // reach the shell too, or "survived" would be printed.
    auto result = runOrFail("/bin/sh", {"-c", "trap '' TERM; echo armed; sleep 1000; echo survived"},
                            {.watchdog = 100ms, .killGrace = 50ms});
    EXPECT_TRUE(result.watchdogFired);
    EXPECT_EQ(result.termination, Termination::Signalled);
    EXPECT_EQ(result.code, SIGKILL);
    EXPECT_EQ(result.output, "armed\n");
}

TEST(ProcessRunner, ReadsSeveralMegabytesOfOutput) {
    // Far more than a pipe holds, so the output has to be read while the child runs; waiting for
    // its exit first would block both sides.
    constexpr std::size_t size = 8'000'000;
    auto result = runOrFail("/usr/bin/head", {"-c", std::to_string(size), "/dev/zero"});
    EXPECT_TRUE(result.exitedWith(0));
    EXPECT_FALSE(result.watchdogFired);
    EXPECT_EQ(result.output.size(), size);
    EXPECT_FALSE(result.outputTruncated);
}

TEST(ProcessRunner, KeepsTheFirstBytesOfAFloodAndDrainsTheRest) {
    auto result = runOrFail("/bin/sh", {"-c", "echo start; head -c 4000000 /dev/zero; echo done >&2"},
                            {.maxOutputBytes = 1000});
    // The last echo writes after the limit is long passed. Had the pipe been closed at 1000 bytes,
    // that write would have failed and the shell could not have exited with 0.
    EXPECT_TRUE(result.exitedWith(0));
    EXPECT_TRUE(result.outputTruncated);
    ASSERT_EQ(result.output.size(), 1000u);
    EXPECT_EQ(result.output.substr(0, 6), "start\n");
}

TEST(ProcessRunner, DoesNotWaitForABackgroundProcessHoldingThePipe) {
    auto result = runOrFail("/bin/sh", {"-c", "sleep 1000 & echo hi"}, {.watchdog = 5s});
    // The sleeper stays in the child's group; end it here rather than leave it behind.
    if (result.pid > 0) ::kill(-result.pid, SIGKILL);
    // The sleeper holds the pipe open, so waiting for the end of output would last until the 5
    // second watchdog.
    EXPECT_FALSE(result.watchdogFired);
    EXPECT_TRUE(result.exitedWith(0));
    EXPECT_EQ(result.output, "hi\n");
}

TEST(ProcessRunner, WatchdogEndsTheWholeGroup) {
    // The shell waits for its background child, so both are running when the watchdog fires.
    auto result = runOrFail("/bin/sh", {"-c", "sleep 1000 & echo $!; wait"}, {.watchdog = 100ms});
    EXPECT_TRUE(result.watchdogFired);
    const pid_t sleeper = std::atoi(result.output.c_str());
    ASSERT_GT(sleeper, 0);
    // The signal is sent by the time run() returns; the sleeper's exit follows within a
    // scheduling slice, so look a few times before calling it a survivor.
    bool dead = processIsDead(sleeper);
    // Up to 200 looks 5 ms apart, about one second in all.
    for (int attempt = 0; attempt < 200 && !dead; ++attempt) {
        std::this_thread::sleep_for(5ms);
        dead = processIsDead(sleeper);
    }
    if (!dead) ::kill(sleeper, SIGKILL);
    EXPECT_TRUE(dead);
}

TEST(ProcessRunner, OutputTextIsEmptyUnlessValidUtf8) {
    struct Case {
        std::string printed;
        std::string text;
    };
    // The refused cases are a byte that never occurs in UTF-8, a slash spelled in two bytes
    // instead of one, the surrogate U+D800, and a three-byte character cut after two.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xe7\xb3\xbb\xe7\xbb\x9f", "\xe7\xb3\xbb\xe7\xbb\x9f"},
        {"bad \xff", ""},
        {"overlong \xc0\xaf", ""},
        {"surrogate \xed\xa0\x80", ""},
        {"cut \xe7\xb3", ""},
    };
    for (const auto& c : cases) {
        auto result = runOrFail("/usr/bin/printf", {"%s", c.printed});
        EXPECT_EQ(result.output, c.printed);
        EXPECT_EQ(result.outputText(), c.text) << c.printed;
    }
}

}  // namespace
}  // namespace orvane::platform::system
