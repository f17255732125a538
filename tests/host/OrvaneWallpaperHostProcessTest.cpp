// The host tool as the companion application meets it: a process with arguments, one reply
// line on standard output and an exit status, working in a temporary home.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/BinaryPlist.h"
#include "host/store/WallpaperStoreJournal.h"
#include "tests/host/StoreFixtures.h"
#include "tests/fixtures/TemporaryFolder.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace orvane::host {
namespace {

using namespace fixtures;
using test::TemporaryFolder;

// What one run of the tool left behind. A status of -1 stands for no normal exit: the process
// never started or was ended by a signal.
struct Run {
    std::string output;
    std::string errors;
    int status = -1;
};

// Reads until every writing end of the pipe is closed, then closes `fd`, which the caller must not
// use again. A read error ends the loop like end of file, and the text so far is returned.
std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Runs the staged executable with the arguments and HOME set to `home`, never through a shell.
Run runStaged(const std::vector<std::string>& arguments, const std::filesystem::path& home) {
    const std::string executable = ORVANE_STAGE_DIR "/Orvane.app/Contents/MacOS/OrvaneWallpaperHost";
    std::vector<std::string> environment{"HOME=" + home.string()};
    // The inherited HOME is left out so that the environment holds a single one, the temporary
    // folder; two entries would leave it to the child which one counts.
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).substr(0, 5) != "HOME=") environment.emplace_back(*e);
    }
    std::vector<char*> argv{const_cast<char*>(executable.c_str())};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // Pointers are taken only once `environment` is complete: a growing vector moves its strings
    // and would leave earlier pointers dangling. The same strings must outlive the spawn call.
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    // O_CLOEXEC keeps the original pipe ends out of the child. The copies made by dup2 as
    // descriptors 1 and 2 do not carry the flag and stay open.
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    // Takes a full path and does not search PATH; an error is returned as a number, not through
    // errno.
    const int spawned = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    Run run;
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        ADD_FAILURE() << "cannot start " << executable;
        return run;
    }
    // These reads can end only because the parent closed its own writing ends above; otherwise
    // they would wait for ever.
    run.output = readAll(out[0]);
    run.errors = readAll(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit code is meaningful only after a normal exit, so a crash becomes -1 and matches none
    // of the statuses expected here.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Every file below the folder with its size and modification time, to show nothing was written.
std::vector<std::string> snapshot(const std::filesystem::path& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string line = entry.path().string();
        // Directories are listed by path alone, so a newly created empty folder still shows as a
        // difference.
        if (entry.is_regular_file()) {
            line += " " + std::to_string(entry.file_size()) + " " +
                    std::to_string(entry.last_write_time().time_since_epoch().count());
        }
        entries.push_back(line);
    }
    // Directory iteration has no fixed order; sorting makes two snapshots comparable.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Each test gets an empty home, and the tool finds the store and the journal through HOME. A test
// sets the scene by writing these files, then judges the tool by its reply and by what changed
// below the folder.
class OrvaneWallpaperHostProcess : public ::testing::Test {
protected:
    std::filesystem::path store() const { return home.path() / "Library/Application Support/com.apple.wallpaper/Store/Index.plist"; }
    std::filesystem::path journal() const { return home.path() / "Library/Application Support/Orvane/LockScreen/transaction.plist"; }

    // Runs a command that must fail, checks the form shared by failure replies and returns the
    // error text for the caller to compare.
    std::string failure(const std::vector<std::string>& arguments) {
        const auto run = runStaged(arguments, home.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "");
        EXPECT_FALSE(run.output.empty());
        // Parsing empty text would throw and hide the failure already recorded.
        if (run.output.empty()) return {};
        // The first line break is also the last byte, so the reply is exactly one line.
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1);
        const auto reply = nlohmann::json::parse(run.output);
        // Compact: exactly the bytes of a compact writer, plus the backslash before each "/".
        const auto slashes = static_cast<std::size_t>(std::count(run.output.begin(), run.output.end(), '/'));
        // dump() leaves "/" unescaped while the tool writes "\/", one byte more for each. For the
        // error "a/b" dump() gives 31 bytes, so the output has 31 + 1 + 1 for the line break = 33.
        EXPECT_EQ(run.output.size(), reply.dump().size() + slashes + 1) << run.output;
        EXPECT_EQ(reply.size(), 2u);
        EXPECT_EQ(reply.at("success"), false);
        return reply.at("error").get<std::string>();
    }

    // Compares the reply byte for byte, so the order of the keys counts as well.
    void expectReply(const std::vector<std::string>& arguments, const std::string& reply) {
        const auto run = runStaged(arguments, home.path());
        EXPECT_EQ(run.output, reply + "\n");
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.status, 0);
    }

    TemporaryFolder home;
};

// No arguments means status, and words after the command are ignored. Asking must not create any
// file or folder in the home.
TEST_F(OrvaneWallpaperHostProcess, StatusWithoutJournalIsInactive) {
    expectReply({}, R"({"success":true,"active":false})");
    expectReply({"status", "extra", "more"}, R"({"success":true,"active":false})");
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST_F(OrvaneWallpaperHostProcess, StatusFollowsTheStore) {
    auto edit = WallpaperStoreJournal::apply(storeWithSpaces(), kVideo, kVideoURL, {std::string(kDisplay1)}, false);
    ASSERT_TRUE(edit.ok());
    writeBinaryPlist(store(), edit->store);
    writeBinaryPlist(journal(), plist::Dictionary{{"records", edit->records}});
    // Active needs both sides: records in the journal and a store that still contains the edit.
    expectReply({"status"}, R"({"success":true,"active":true})");
    // The system dropped the edit: the journal alone does not make it active.
    writeBinaryPlist(store(), storeWithSpaces());
    expectReply({"status"}, R"({"success":true,"active":false})");
    writeBinaryPlist(journal(), plist::Dictionary{{"records", plist::Array{}}});
    expectReply({"status"}, R"({"success":true,"active":false})");
}

TEST_F(OrvaneWallpaperHostProcess, StatusFailures) {
    writeBinaryPlist(journal(), plist::Array{});
    EXPECT_EQ(failure({"status"}), "系统壁纸配置格式不支持");
    writeBinaryPlist(journal(), plist::Dictionary{{"records", plist::Array{"x"}}});
    EXPECT_EQ(failure({"status"}), "动态锁屏恢复记录损坏，已保留系统配置");
    // Records but no store: the read error's own description, a path with its slashes.
    writeBinaryPlist(journal(), plist::Dictionary{{"records", plist::Array{plist::Dictionary{}}}});
    EXPECT_NE(failure({"status"}).find("/"), std::string::npos);
}

TEST_F(OrvaneWallpaperHostProcess, UnknownCommands) {
    // An empty argument is an unknown command, unlike no argument at all, and names are
    // case-sensitive.
    EXPECT_EQ(failure({""}), "未知壁纸操作");
    EXPECT_EQ(failure({"Status"}), "未知壁纸操作");
    const auto run = runStaged({"bogus"}, home.path());
    // The failure reply is compact UTF-8 with the Chinese text written directly.
    const std::string message = "\"error\":\"未知壁纸操作\"";
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"success\":false"), std::string::npos);
    EXPECT_EQ(run.output.size(), std::string(R"({"error":"未知壁纸操作","success":false})").size() + 1);
}

TEST_F(OrvaneWallpaperHostProcess, ApplyValidatesTheRequest) {
    // From the missing request to the wrong root and then a numeric id, each is refused with the
    // same message. A well-formed request with display 0 gets further and fails on the display
    // instead.
    EXPECT_EQ(failure({"apply"}), "动态锁屏请求无效");
    EXPECT_EQ(failure({"apply", "[]"}), "动态锁屏请求无效");
    EXPECT_EQ(failure({"apply", R"({"videoPath":"/v.mov","id":1,"name":"n"})"}), "动态锁屏请求无效");
    EXPECT_EQ(failure({"apply", R"({"videoPath":"/v.mov","id":"x","name":"n","displayIds":[0]})"}),
              "请选择有效的目标显示器");
    // Text that is no JSON fails in the parser, with a message other than the one for an invalid
    // request.
    EXPECT_NE(failure({"apply", "not json"}), "动态锁屏请求无效");
    // Ill-formed UTF-8 in the request still gets a printable reply.
    EXPECT_NE(failure({"apply", "\xFF"}), "");
    EXPECT_EQ(failure({"apply", "{\"videoPath\":\"/v\xFF\",\"id\":1,\"name\":\"n\"}"}), "动态锁屏请求无效");
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST_F(OrvaneWallpaperHostProcess, ApplyNeverClaimsSuccessItCannotDeliver) {
    writeBinaryPlist(store(), storeWithSpaces());
    // Taken after the store is written, so the comparison at the end covers only what the tool
    // does.
    const auto before = snapshot(home.path());
    // Every check runs; the virtual display has no desktop picture to preserve, which stops the
    // run before any write.
    EXPECT_EQ(failure({"apply", R"({"videoPath":"/v.mov","id":"5B1A0C7E-3D4F-4A2B-9C8D-7E6F5A4B3C2D","name":"n"})"}),
              "无法保留Virtual Display的原桌面，请先为它选择一张本地桌面图片");
    // Names a display explicitly; only a non-empty failure is required, not a particular text.
    EXPECT_FALSE(failure({"apply", R"({"videoPath":"/v.mov","id":"5B1A0C7E-3D4F-4A2B-9C8D-7E6F5A4B3C2D","name":"n","displayIds":[1]})"})
                     .empty());
    EXPECT_EQ(snapshot(home.path()), before);
}

TEST_F(OrvaneWallpaperHostProcess, RestoreWithoutJournalChangesNothing) {
    writeBinaryPlist(store(), storeWithSpaces());
    // The time stamp would reveal even a rewrite with identical content, which comparing the store
    // would miss.
    const auto stamp = std::filesystem::last_write_time(store());
    expectReply({"restore"}, R"({"success":true})");
    EXPECT_EQ(std::filesystem::last_write_time(store()), stamp);
    EXPECT_FALSE(std::filesystem::exists(journal()));
}

}  // namespace
}  // namespace orvane::host
