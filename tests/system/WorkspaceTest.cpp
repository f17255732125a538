// Opening a URL through the opener that the settings name.

#include "platform/system/Workspace.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "tests/fixtures/ScopedEnvironment.h"
#include "tests/fixtures/TemporaryFolder.h"
#include "tests/fixtures/TextFiles.h"

namespace orvane::platform::system {
namespace {

namespace fs = std::filesystem;

// Waits for the opener's end as reported through the exit callback.
class ExitWaiter {
public:
    std::function<void(const ProcessResult&)> callback() {
        return [this](const ProcessResult& result) {
            std::lock_guard lock(mutex_);
            result_ = result;
            done_.notify_all();
        };
    }
    std::optional<ProcessResult> wait() {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, std::chrono::seconds(10), [&] { return result_.has_value(); });
        return result_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<ProcessResult> result_;
};

TEST(Workspace, TheOpenerGetsTheUrlAsItsOneArgumentWithACleanSignalStateInASessionOfItsOwn) {
    test::TemporaryFolder folder;
    const fs::path opener = folder / "opener";
    const fs::path record = folder / "record";
    // One line per argument, then the blocked-signal mask and whether the opener leads its
    // session. The mask is read with the shell's builtins first: a shell blocks signals for a
    // moment whenever it starts a command.
    test::writeText(opener, "#!/bin/sh\n"
                            "while read -r line; do case \"$line\" in SigBlk*) mask=\"$line\";; esac; done < /proc/$$/status\n"
                            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n"
                            "printf '%s\\n' \"$mask\" >> '" + record.string() + "'\n"
                            "awk -v me=$$ '{print ($6 == me) ? \"session leader\" : \"in our session\"}' /proc/$$/stat >> '" +
                                record.string() + "'\n"
                            "exit 3\n");
    fs::permissions(opener, fs::perms::owner_all);
    const test::ScopedEnvironment setting("ORVANE_URL_OPENER", opener.c_str());

    // The extension opens URLs from threads that block the stop signals.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stop, &previous);
    ExitWaiter waiter;
    const std::string url = "orvane://wallpaper/add-video?x=$(touch pwned); y";
    const bool opened = Workspace::open(url, waiter.callback());
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    ASSERT_TRUE(opened);
    const auto ended = waiter.wait();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exitedWith(3));
    EXPECT_EQ(test::readLines(record),
              (std::vector<std::string>{url, "SigBlk:\t0000000000000000", "session leader"}));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(Workspace, AMissingOpenerOpensNothing) {
    const test::ScopedEnvironment setting("ORVANE_URL_OPENER", "/nonexistent/opener");
    EXPECT_FALSE(Workspace::open("orvane://wallpaper/add-video"));
}

}  // namespace
}  // namespace orvane::platform::system
