// Who the extension lets in, with the real process and stand-in host executables placed in
// folders of different trust.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "AurivexExtension/CallerValidation.h"
#include "ExtensionHarness.h"
#include "InProcessHome.h"

namespace orvane::ext::testing {
namespace {

namespace fs = std::filesystem;

// One row of the table. `place` runs only once the extension has started, because it asks that
// process for its trusted folder and home.
struct CallerCase {
    const char* name;
    // Places the client; answers its path.
    std::function<fs::path(const ExtensionProcess&)> place;
    bool accepted;
    const char* logLine;  // the caller check's line, nullptr when none is expected
};

// Each refused row breaks one rule, and the status in its log line tells which: -7 for the place,
// -6 for a folder's mode, -5 for the file's mode and -4 for its owner. A new rule needs a row that
// keeps all the others, or a different status may be reported first.
TEST(CallerValidation, OnlyRootsCodeInTrustedFoldersGetsIn) {
    const std::vector<CallerCase> cases = {
        {"the host in a trusted folder", [](const ExtensionProcess& e) { return installClient(e.trustedFolder()); },
         true, nullptr},
        {"another trusted executable",
         [](const ExtensionProcess& e) { return installClient(e.trustedFolder(), "wallpaper-tool"); }, true,
         "  [Caller] Apple caller is not WallpaperAgent — accepting with note"},
        {"a folder outside the trusted list",
         [](const ExtensionProcess& e) { return installClient(e.home() / "elsewhere"); }, false,
         "  [Caller] REJECTED non-Apple caller (status -7)"},
        {"a trusted folder others may write to",
         [](const ExtensionProcess& e) {
             // Only a subfolder is opened up, so the trusted folder keeps its own mode. Whoever
             // can write to the folder could swap the executable, however strict the file's own
             // mode is.
             const fs::path client = installClient(e.trustedFolder() / "open");
             ::chmod(client.parent_path().c_str(), 0777);
             return client;
         },
         false, "  [Caller] REJECTED non-Apple caller (status -6)"},
        {"an executable others may write to",
         [](const ExtensionProcess& e) { return installClient(e.trustedFolder(), "WallpaperAgent", 0777); }, false,
         "  [Caller] REJECTED non-Apple caller (status -5)"},
        {"an executable root does not own",
         [](const ExtensionProcess& e) {
             const fs::path client = installClient(e.trustedFolder());
             // The result is checked because a failed chown would leave a root-owned file in a
             // trusted folder, which is the accepted case.
             EXPECT_EQ(::chown(client.c_str(), 65534, 65534), 0);
             return client;
         },
         false, "  [Caller] REJECTED non-Apple caller (status -4)"},
    };
    // Files belong to the effective user who creates them, so without root the accepted rows could
    // not be set up.
    if (::geteuid() != 0) GTEST_SKIP() << "placing root-owned callers needs root";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts its own extension, so the line counts below cover that case alone.
        ExtensionProcess extension;
        ASSERT_TRUE(extension.start());
        const fs::path client = c.place(extension);
        const ClientRun run = extension.runClient(client, {"isChoiceDownloadedWith:reply:"});
        if (c.accepted) {
            EXPECT_NE(run.output.find("=> true, nil"), std::string::npos) << run.output;
            // The extension logs from its own process, possibly after the client has its answer.
            // Waiting for a line of the accepted path first gives the zero count below its
            // meaning.
            EXPECT_TRUE(extension.waitForLines("context(s) for reuse"));
            EXPECT_EQ(extension.countLines("XPC rejected"), 0u);
        } else {
            EXPECT_NE(run.output.find("=> error:"), std::string::npos) << run.output;
            // The refusal is awaited before anything is counted, for otherwise the zeros below
            // could simply mean that the log was read too early.
            EXPECT_TRUE(extension.waitForLines("XPC rejected: untrusted caller")) << extension.log();
            EXPECT_EQ(extension.countLines("XPC accepted"), 0u);
            EXPECT_EQ(extension.countLines("XPC invalidated"), 0u) << "a refused caller gets no handler";
        }
        if (c.logLine && c.accepted) {
            EXPECT_EQ(extension.countLines(c.logLine), 1u) << extension.log();
        } else if (c.logLine) {
            // The stand-in host tries again once when its connection is cut; every attempt
            // is refused with its own line.
            EXPECT_GE(extension.countLines(c.logLine), 1u) << extension.log();
            EXPECT_EQ(extension.countLines(c.logLine), extension.countLines("XPC rejected: untrusted caller"));
        } else {
            // Only the accepted host itself gets here, as it is the one row without a log line:
            // its caller check must leave no trace, not even a note.
            EXPECT_EQ(extension.countLines("[Caller]"), 0u) << extension.log();
        }
    }
}

// Root's interpreters are no platform code: with them, any script could drive the extension.
TEST(CallerValidation, AnInterpreterInASystemFolderIsRefused) {
    const fs::path perl = "/usr/bin/perl";
    if (!fs::exists(perl)) GTEST_SKIP() << "needs " << perl;
    ExtensionProcess extension;
    ASSERT_TRUE(extension.start());
    // The script sends nothing. It connects to the socket named by its first argument and blocks
    // in sysread until the extension ends the connection, so the refusal cannot depend on any
    // request. "closed" is printed only after that read returns.
    const char* script =
        "use Socket; socket(my $s, PF_UNIX, SOCK_STREAM, 0) or die; connect($s, pack_sockaddr_un($ARGV[0])) or die;"
        " sysread($s, my $byte, 1); print \"closed\\n\";";
    const fs::path printedTo = extension.home() / "perl.out";
    ChildProcess interpreter(perl, {"-e", script, extension.socket().string()}, {}, printedTo);
    interpreter.closeInput();
    ASSERT_EQ(interpreter.wait(), 0);
    const std::string printed = fileText(printedTo);
    EXPECT_EQ(printed, "closed\n") << "the extension closed the connection";
    EXPECT_TRUE(extension.waitForLines("XPC rejected: untrusted caller")) << extension.log();
    EXPECT_EQ(extension.countLines("  [Caller] REJECTED non-Apple caller (status -7)"), 1u) << extension.log();
    EXPECT_EQ(extension.countLines("XPC accepted"), 0u);
}

// A caller accepted as platform code is served only while it stays that process running that
// program: one that becomes another program (exec keeps its process) is turned away at its
// first request, without counting as an empty connection; a process it shares its socket with
// (a forked child, here running the very same trusted executable) is cut off at its first byte.
TEST(CallerValidation, OnlyTheAcceptedProcessRunningTheAcceptedProgramIsServed) {
    // `command` is what the client is told to do after the socket path, `printed` is a part of its
    // output, and `emptyConnections` is the exact number of "EMPTY" lines the extension may log.
    struct Case {
        const char* name;
        std::function<std::string(const ExtensionProcess&)> command;
        const char* printed;
        const char* logLine;
        std::size_t emptyConnections;
    };
    // Both rows start the same client from the trusted folder, so both pass the check on
    // connecting. What differs is who uses the connection afterwards: a payload from a folder that
    // is not trusted, or a forked child with a process id of its own.
    const std::vector<Case> cases = {
        {"it becomes another program",
         [](const ExtensionProcess& e) { return "handover:" + installClient(e.home() / "elsewhere", "payload").string(); },
         "inherited => closed", "  [Caller] REJECTED non-Apple caller (status -8)", 0},
        {"another process sends on its socket",
         [](const ExtensionProcess&) { return std::string("forked:isChoiceDownloadedWith:reply:"); }, "forked => closed",
         "— closing: bytes sent by process ", 1},
    };
    if (::geteuid() != 0) GTEST_SKIP() << "placing root-owned callers needs root";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExtensionProcess extension;
        ASSERT_TRUE(extension.start());
        const fs::path output = extension.home() / "caller.out";
        ChildProcess caller(installClient(extension.trustedFolder()), {extension.socket().string(), c.command(extension)},
                            {}, output);
        // Acceptance is awaited before the caller's input is closed, so the refusals checked below
        // concern a connection that had already been let in.
        ASSERT_TRUE(extension.waitForLines("XPC accepted with full protocol")) << extension.log();
        caller.closeInput();
        ASSERT_EQ(caller.wait(), 0);
        EXPECT_NE(fileText(output).find(c.printed), std::string::npos) << fileText(output);
        EXPECT_TRUE(extension.waitForLines(c.logLine)) << extension.log();
        EXPECT_EQ(extension.countLines(c.logLine), 1u);
        // Waiting makes sense only when a line is expected. The count after it then holds for both
        // rows: exactly 1 for the forked child and 0 for the exchanged program.
        if (c.emptyConnections > 0) {
            EXPECT_TRUE(extension.waitForLines("EMPTY", c.emptyConnections));
        }
        EXPECT_EQ(extension.countLines("EMPTY"), c.emptyConnections);
        EXPECT_EQ(extension.countLines("isChoiceDownloaded"), 0u) << "nothing was served";
    }
}

TEST(CallerValidation, AnUnreadableTrustListTrustsNobody) {
    ExtensionProcess::Options options;
    // The variable has to be in the options before the process is constructed from them. The path
    // is not absolute, which makes the list unusable as a whole: even a client in the harness's
    // trusted folder is refused.
    options.environment["ORVANE_TRUSTED_CALLER_DIRS"] = "relative/folder";
    ExtensionProcess extension(options);
    ASSERT_TRUE(extension.start());
    const ClientRun run = extension.runClient(installClient(extension.trustedFolder()), {"isChoiceDownloadedWith:reply:"});
    EXPECT_NE(run.output.find("=> error:"), std::string::npos) << run.output;
    EXPECT_TRUE(extension.waitForLines("XPC rejected: untrusted caller"));
    EXPECT_GE(extension.countLines("  [Caller] Could not build anchor-apple requirement — rejecting (fail-closed)"), 1u);
    EXPECT_EQ(extension.countLines("XPC accepted"), 0u);
}

// Calls the check directly in the test's own process with a default-constructed connection.
// Remembering the log's size first limits the text read afterwards to what this one call wrote.
TEST(CallerValidation, AConnectionWithoutAnAuditTokenIsRefusedFirst) {
    testing::inProcessHome();
    const auto offset = testing::extensionLogSize();
    EXPECT_FALSE(CallerValidation::isAcceptable(platform::wallpaperkit::Connection()));
    const std::string logged = testing::extensionLogText(offset);
    // The expected text begins with the bracket that closes the log prefix, so what stands inside
    // the prefix is not compared.
    const std::string line = "]   [Caller] auditToken SPI unavailable — rejecting (fail-closed)\n";
    // Without this guard a shorter log would make the unsigned subtraction below wrap around, and
    // substr would throw instead of giving a readable failure.
    ASSERT_GE(logged.size(), line.size());
    EXPECT_EQ(logged.substr(logged.size() - line.size()), line);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << "nothing else is tried";
}

TEST(CallerValidation, FoldersAreCheckedUpToTheRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root-owned folders";
    TemporaryFolder base("orvane-caller");
    const fs::path trusted = base.path() / "a" / "b";
    // Modes are set explicitly right after this, so that neither the umask nor the temporary
    // folder's initial mode decides the outcome.
    const fs::path client = installClient(trusted);
    ::chmod(base.path().c_str(), 0755);
    ::chmod((base.path() / "a").c_str(), 0755);
    ::chmod(trusted.c_str(), 0755);
    struct stat st {};
    // Records which file the path names now. The check gets it as the identity of the running
    // program and compares it with what the path leads to.
    ASSERT_EQ(::stat(client.c_str(), &st), 0);
    using CallerValidation::checkPlatformCode;
    using CallerValidation::CodeCheckStatus;
    EXPECT_EQ(checkPlatformCode(client, st, {trusted}), CodeCheckStatus::Valid);
    EXPECT_EQ(checkPlatformCode(client, st, {base.path()}), CodeCheckStatus::Valid) << "below a trusted folder";
    // "bc" merely starts like the client's folder "b". A sibling with a similar name must not
    // count as a trusted folder above the client.
    EXPECT_EQ(checkPlatformCode(client, st, {base.path() / "a" / "bc"}), CodeCheckStatus::OutsideTrustedFolders);
    // A sticky folder of root's that everyone may write to is still safe, as /tmp is.
    ::chmod((base.path() / "a").c_str(), 01777);
    EXPECT_EQ(checkPlatformCode(client, st, {trusted}), CodeCheckStatus::Valid);
    ::chmod((base.path() / "a").c_str(), 0775);
    // Group write without the sticky bit is enough to fail. The changed folder "a" lies above the
    // trusted folder "a/b", so the check does not stop at the trusted folder but goes on to its
    // parents.
    EXPECT_EQ(checkPlatformCode(client, st, {trusted}), CodeCheckStatus::UnsafeFolder);
    ::chmod((base.path() / "a").c_str(), 0755);
    // The path must still name the file the peer runs.
    struct stat other = st;
    // One different inode number stands in for an executable that was exchanged after the peer
    // started: the path and modes are fine, but it is another file.
    other.st_ino += 1;
    EXPECT_EQ(checkPlatformCode(client, other, {trusted}), CodeCheckStatus::Replaced);
}

}  // namespace
}  // namespace orvane::ext::testing
