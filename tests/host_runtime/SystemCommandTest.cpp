// System commands under the watchdog, and the error value every host failure shares.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/runtime/HostError.h"
#include "host/runtime/SystemCommand.h"

namespace orvane::testing {
namespace {

namespace command = host::SystemCommand;

// Leads the message of a command that ran and failed; the command's output follows directly, so
// "gone" with exit status 1 reads as this text plus "gone".
constexpr const char* kComponentFailure = "系统壁纸组件操作失败：";

TEST(HostErrorFailure, IsTheSharedDomainAndCode) {
    const Error error = host::HostError::failure("消息");
    EXPECT_EQ(error.domain, "OrvaneWallpaper");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.message, "消息");
}

// One table row. The shell text goes to /bin/sh -c, and failure is compared only when output holds
// nothing.
struct CommandCase {
    const char* name;
    std::string shell;
    bool allowMissingProcess;
    std::optional<std::string> output;  // nothing: the run fails
    std::string failure = {};
};

TEST(SystemCommandRun, ExitStatusesOutputAndMessages) {
    const std::string long500(500, 'x');
    // Each character takes three bytes in UTF-8, 1203 in all. A cut at 400 characters keeps 1200
    // bytes; one at 400 bytes would end inside the 134th character.
    const std::string han401 = [] {
        std::string text;
        for (int i = 0; i < 401; ++i) text += "界";
        return text;
    }();
    // allowMissingProcess turns exit status 1 into success, but neither status 2 nor death by a
    // signal. Standard output and standard error arrive as one text, and bytes that are not UTF-8
    // give an empty text without failing the run.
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = command::run("/bin/sh", {"-c", c.shell}, c.allowMissingProcess);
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

// With no process started there is no exit status to judge, so the launcher's error comes through
// with the path in it and under its own domain.
TEST(SystemCommandRun, PassesALaunchErrorOn) {
    auto result = command::run("/nonexistent/command", {});
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("/nonexistent/command"), std::string::npos);
    EXPECT_NE(result.error().domain, "OrvaneWallpaper");
}

// exec replaces the shell with sleep, so the process the watchdog ends is the sleeper itself and
// no child is left holding the output open. What was printed before the end still reaches the
// message.
TEST(SystemCommandRun, TerminatesAHangingCommandAtTheWatchdog) {
    // Left to its end the command would succeed; only the watchdog's termination fails it.
    auto result = command::run("/bin/sh", {"-c", "printf 'stuck'; exec sleep 30"}, true, std::chrono::milliseconds(200));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, std::string(kComponentFailure) + "stuck");
}

}  // namespace
}  // namespace orvane::testing
