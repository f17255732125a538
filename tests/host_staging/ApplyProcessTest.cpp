// "apply", "status" and "restore" as real processes of the host tool in a new user's home, with
// the stand-in wallpaper agent kept running by its supervisor.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/AtomicFile.h"
#include "host/runtime/StoreLock.h"
#include "host/store/LockScreenStoreTransaction.h"
#include "host/store/WallpaperStoreEntry.h"
#include "host/store/WallpaperStoreJournal.h"
#include "host/store/WallpaperVideoReferences.h"
#include "platform/system/ProcessRunner.h"
#include "tests/fixtures/ScopedEnvironment.h"
#include "tests/fixtures/SupervisedAgent.h"
#include "tests/host_staging/DemoHome.h"
#include "tests/host_staging/StagingFixtures.h"

// POSIX leaves this declaration to the program; spawnHost reads it to build the child's
// environment.
extern char** environ;

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

fs::path stagePath(const std::string& relative) { return fs::path(ORVANE_STAGE_DIR) / relative; }

struct Reply {
    // Stays -1 when the tool could not be run or did not end by a normal exit, so it matches no
    // real exit status.
    int status = -1;
    std::string line;  // the reply line; other output (such as a missing bus) is left out
};

// Gives each test its own home with a wallpaper store, the settings that point the tool at it, and
// a running agent. Tests act through the tool's commands and then read the files it left.
class ApplyProcessTest : public ::testing::Test {
protected:
    // The order matters: the layout supplies the paths in environment_, the supervisor is started
    // with that environment, and original_ is read before the agent or the tool can touch the
    // store.
    void SetUp() override {
        auto layout = DemoHome::prepare(home_.path());
        ASSERT_TRUE(layout.ok()) << layout.error().message;
        layout_ = *layout;
        environment_ = {{"HOME", home_.path().string()},
                        {"ORVANE_DISPLAYS", layout_.displaysFile.string()},
                        {"ORVANE_PLUGINKIT", stagePath("platform/bin/pluginkit").string()}};
        original_ = readStore();
        startSupervisor();
    }

    // Runs after a fatal assertion too, so the supervisor is stopped before its home folder is
    // removed.
    void TearDown() override { stopSupervisor(); }

    fs::path documents() const {
        return home_ / "Library/Containers/com.quorlane.orvane.wallpaperhost.extension/Data/Documents";
    }
    fs::path storeFile() const { return home_ / "Library/Application Support/com.apple.wallpaper/Store/Index.plist"; }
    fs::path journalFile() const { return home_ / "Library/Application Support/Orvane/LockScreen/transaction.plist"; }
    // Displays are numbered from 1, as in the requests, while the layout's list starts at 0:
    // picture(2) uses displays[1].
    fs::path picture(int display) const {
        return documents() / "preserved-desktop" / (layout_.displays[display - 1].uuid + ".png");
    }

    // EXPECT is used because a fatal assertion cannot return from a function with a result. A
    // failed read gives an empty dictionary, and the test goes on with its failure recorded.
    plist::Dictionary readStore() const {
        auto store = host::LockScreenStoreTransaction::read(storeFile());
        EXPECT_TRUE(store.ok());
        return store ? *store : plist::Dictionary{};
    }

    // displayIds is inserted as raw JSON: "null" means every display, "[1]" only the first. The
    // path is not escaped, so it must contain no quotes or backslashes.
    std::string request(const fs::path& video, const std::string& displayIds = "null") const {
        return R"({"videoPath":")" + video.string() + R"(","id":")" + kRequestID + R"(","name":"Waves","displayIds":)" +
               displayIds + "}";
    }

    // Runs the tool to its end and returns its exit status with the last output line that starts
    // with "{".
    Reply host(const std::vector<std::string>& arguments) const {
        platform::system::ProcessOptions options;
        options.watchdog = std::chrono::seconds(40);
        // The settings cover only this run: the scoped object goes out of scope when the lambda
        // returns, before the output is examined.
        auto finished = [&] {
            const ScopedEnvironment settings(environment_);
            return platform::system::ProcessRunner::run(stagePath("Orvane.app/Contents/MacOS/OrvaneWallpaperHost"), arguments, options);
        }();
        EXPECT_TRUE(finished.ok());
        if (!finished) return {};
        // The code is passed on only for a normal exit; after any other end the status is -1.
        Reply reply{.status = finished->termination == platform::system::ProcessResult::Termination::Exited ? finished->code : -1,
                    .line = {}};
        std::istringstream lines(finished->output);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("{")) reply.line = line;
        }
        return reply;
    }

    // The host tool started with exactly these settings as its environment and its output in a
    // file, without waiting for it.
    pid_t spawnHost(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& settings,
                    const fs::path& output) const {
        const std::string program = stagePath("Orvane.app/Contents/MacOS/OrvaneWallpaperHost").string();
        // Owns the argument texts that argv points into, so it must be complete before the first
        // pointer is taken; growing it later could move the strings.
        std::vector<std::string> texts{program};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& text : texts) argv.push_back(text.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables;
        // The child also inherits the test's own variables, except those that settings replaces.
        // Dropping them keeps each replaced name from appearing twice: "HOME=/a" is cut at the
        // equals sign to "HOME" and looked up.
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (!settings.contains(text.substr(0, text.find('=')))) variables.push_back(text);
        }
        for (const auto& [name, value] : settings) variables.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& text : variables) envp.push_back(text.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in the order added. The file must become descriptor 1 first, or
        // descriptor 2 would be made a copy of the old output.
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        // posix_spawn returns the error number itself, and the program is given by its full path
        // because no search along PATH takes place.
        const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // A started process belongs to the caller, who must wait for it.
        return error == 0 ? pid : -1;
    }

    void startSupervisor() {
        auto started = supervisor_.start(stagePath("platform/bin/wallpaper-agent-supervisor"), environment_);
        ASSERT_TRUE(started.ok()) << started.error().message;
    }

    void stopSupervisor() { supervisor_.stop(); }

    // Reads the store afresh at each call, so the result reflects the last edit on disk.
    std::set<std::string> referencedSlots() const { return host::WallpaperVideoReferences::ids(readStore()); }

    // Members are destroyed in reverse order, so the home folder, declared first, outlives the
    // supervisor that works in it.
    TemporaryFolder home_;
    DemoHome::Layout layout_;
    std::map<std::string, std::string> environment_;
    plist::Dictionary original_;
    SupervisedAgent supervisor_;
};

// Follows one full cycle and checks the status reply at each stage: inactive, active after the
// apply, inactive again after the restore.
TEST_F(ApplyProcessTest, ApplyStatusRestoreStatus) {
    EXPECT_EQ(host({"status"}).line, R"({"success":true,"active":false})");

    const Reply applied = host({"apply", request(StagingFixtures::shared().clip)});
    EXPECT_EQ(applied.status, 0);
    // Fatal, because the files and entries examined below exist only after a successful apply.
    ASSERT_EQ(applied.line, R"({"success":true})");
    EXPECT_EQ(host({"status"}).line, R"({"success":true,"active":true})");

    EXPECT_EQ(readText(documents() / "lockscreen-slot-id"), kRequestSlot);
    EXPECT_THAT(folderNames(documents() / "videos" / kRequestSlot), ElementsAre("metadata.json", "video.mp4"));
    EXPECT_EQ(readJson(documents() / "aurivex-prefs.json")["alwaysPauseDesktop"], true);
    // The request names no displays, so the desktop pictures of both are saved.
    EXPECT_TRUE(fs::exists(picture(1)));
    EXPECT_TRUE(fs::exists(picture(2)));
    EXPECT_EQ(referencedSlots(), std::set<std::string>{kRequestSlot});
    // Every entry of the store now shows the video on its desktop.
    const plist::Dictionary store = readStore();
    const auto* display2 = host::WallpaperStoreScopes::value(store, {"Displays", layout_.displays[1].uuid});
    ASSERT_NE(display2, nullptr);
    EXPECT_EQ(host::WallpaperStoreEntry::ownedSurfaceName(*display2), "Desktop");

    EXPECT_EQ(host({"restore"}).line, R"({"success":true})");
    EXPECT_EQ(host({"status"}).line, R"({"success":true,"active":false})");
    // Compares the content of the two property lists, not the bytes of the file, which may be
    // written differently.
    EXPECT_TRUE(plist::deepEqual(plist::Value(readStore()), plist::Value(original_)));
    // Restoring leaves the staged video and the pictures for the next apply.
    EXPECT_TRUE(fs::exists(documents() / "videos" / kRequestSlot / "video.mp4"));
}

// Both requests carry the same identifier. The second still needs a slot of its own, because the
// store shows the first one until the edit is made.
TEST_F(ApplyProcessTest, ASecondApplyStagesAFreshSlotAndRemovesTheOldOneAfterTheEdit) {
    ASSERT_EQ(host({"apply", request(StagingFixtures::shared().clip)}).line, R"({"success":true})");
    // Kept for comparison after the second apply, when the desktop already shows a video and no
    // longer the user's picture.
    const auto firstPicture = readText(picture(1));

    {
        // While another run holds the store lock, the second apply neither stages nor edits: the
        // video the store shows stays where it is.
        auto held = host::StoreLock::acquire(journalFile().parent_path() / "operation.lock");
        // The lock is released at the end of this block, which the successful apply after it
        // depends on.
        ASSERT_TRUE(held.ok());
        const Reply refused = host({"apply", request(StagingFixtures::shared().rotated)});
        // The last argument turns parse exceptions off: a malformed reply becomes a discarded
        // value that fails the comparison instead of ending the test.
        EXPECT_EQ(nlohmann::json::parse(refused.line, nullptr, false),
                  (nlohmann::json{{"success", false}, {"error", "另一个壁纸操作正在进行，请稍后重试"}}));
        EXPECT_EQ(referencedSlots(), std::set<std::string>{kRequestSlot});
        EXPECT_THAT(folderNames(documents() / "videos"), ElementsAre(kRequestSlot));
        EXPECT_TRUE(fs::exists(documents() / "videos" / kRequestSlot / "video.mp4"));
    }

    ASSERT_EQ(host({"apply", request(StagingFixtures::shared().rotated)}).line, R"({"success":true})");
    const std::string second = readText(documents() / "lockscreen-slot-id");
    EXPECT_NE(second, kRequestSlot);
    EXPECT_EQ(referencedSlots(), std::set<std::string>{second});
    // The first slot's folder is gone, and it could go only once the store had stopped referring
    // to it.
    EXPECT_THAT(folderNames(documents() / "videos"), ElementsAre(second));
    const auto index = readJson(documents() / "library.json");
    // Fatal, so that index[0] below is there to read. A single entry also shows that the old slot
    // left the index.
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0]["id"], second);
    // Saved again from the user's own picture, not from the first edit's video.
    EXPECT_EQ(readText(picture(1)), firstPicture);

    ASSERT_EQ(host({"restore"}).line, R"({"success":true})");
    EXPECT_TRUE(plist::deepEqual(plist::Value(readStore()), plist::Value(original_)));
}

// Each row must fail with status 1 and a JSON error, and must leave no staged video, no journal
// and an unchanged store.
TEST_F(ApplyProcessTest, AnApplyThatFailsItsChecksStagesAndEditsNothing) {
    struct Case {
        const char* name;
        std::string request;
        std::string error;
    };
    // The rows share one home. The picture removed for the third row stays removed, which does not
    // disturb the fourth because that row selects only display 2.
    const std::vector<Case> cases = {
        {"sound only", request(StagingFixtures::shared().audioOnly), "该视频无法由 macOS 原生播放器播放"},
        {"identifier", R"({"videoPath":"/x.mp4","id":"video-1","name":"Waves"})", "视频标识无效"},
        {"display without a local picture", request(StagingFixtures::shared().clip, "[1]"),
         "无法保留Built-in Display的原桌面，请先为它选择一张本地桌面图片"},
        // Display 2 has no entry of its own while the shared entry carries a wallpaper.
        {"shared configuration", request(StagingFixtures::shared().clip, "[2]"),
         "系统仍使用共享壁纸配置，请先在系统设置中为目标显示器单独设置一次壁纸，再重试动态锁屏"},
    };
    for (const auto& c : cases) {
        // Display 1's picture, named by its entry and by the system, is gone.
        if (c.error.starts_with("无法保留")) fs::remove(layout_.displays[0].desktopPicture.value());
        const Reply reply = host({"apply", c.request});
        EXPECT_EQ(reply.status, 1) << c.name;
        // Parsed before comparing so that the order of the reply's keys does not matter.
        const auto parsed = nlohmann::json::parse(reply.line, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << c.name << ": " << reply.line;
        EXPECT_EQ(parsed["success"], false) << c.name;
        EXPECT_EQ(parsed["error"], c.error) << c.name;
        // No apply has succeeded in this home, so the mere presence of the folder would show that
        // staging had begun.
        EXPECT_FALSE(fs::exists(documents() / "videos")) << c.name;
        EXPECT_FALSE(fs::exists(journalFile())) << c.name;
        EXPECT_TRUE(plist::deepEqual(plist::Value(readStore()), plist::Value(original_))) << c.name;
    }
    EXPECT_EQ(host({"status"}).line, R"({"success":true,"active":false})");
}

// Two runs of the tool at once, the first held still at a point of its staging or of its
// clean-up: the second fails at once with the lock's message and touches nothing, and the first
// then finishes showing its own video, staged where the store points.
TEST_F(ApplyProcessTest, ASecondRunMeetingTheFirstInItsStagingOrCleanUpFailsAtOnce) {
    // Each row names a file and which rename onto that name stops the first run: the first onto
    // video.mp4 falls in the staging, the second onto library.json in the clean-up.
    const struct {
        const char* name;
        const char* renamedFile;
        const char* renameCount;
    } stops[] = {
        {"staging: the copy just moved into its slot", "video.mp4", "1"},
        {"clean-up: the index being rewritten", "library.json", "2"},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        // Undoes the previous round: the staged files, the journal with its lock file, and the
        // store, which still shows that round's video.
        fs::remove_all(documents());
        fs::remove_all(journalFile().parent_path());
        ASSERT_TRUE(host::LockScreenStoreTransaction::write(original_, storeFile()).ok());
        // An earlier video in force, so that the first run stages a fresh slot and cleans up.
        ASSERT_EQ(host({"apply", request(StagingFixtures::shared().rotated)}).line, R"({"success":true})");

        // A copy, so that the fault settings reach only the first run; host() goes on using
        // environment_ and is not stopped.
        auto settings = environment_;
        // The injector is loaded ahead of the sanitizer's library, which AddressSanitizer refuses
        // by default; the ASAN_OPTIONS entry turns that check off.
        settings.insert({{"LD_PRELOAD", ORVANE_FAULT_INJECTOR},
                         {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                         {"ORVANE_FAULT_ACTION", "stop"},
                         {"ORVANE_FAULT_RENAMES_TO", stop.renamedFile},
                         {"ORVANE_FAULT_AT", stop.renameCount}});
        const fs::path firstOutput = home_ / "first-output";
        const pid_t first = spawnHost({"apply", request(StagingFixtures::shared().clip)}, settings, firstOutput);
        ASSERT_GT(first, 0);
        int status = 0;
        // WUNTRACED makes waitpid return for a child that has stopped, not only for one that has
        // ended, so the test goes on exactly when the first run stands still.
        ASSERT_EQ(::waitpid(first, &status, WUNTRACED), first);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the first run ended before it reached the point: " << readText(firstOutput);
        // Taken while the first run is stopped, so it includes whatever that run has staged so
        // far; the refused run must leave exactly this.
        const auto videosBefore = folderNames(documents() / "videos");

        // A stopped process keeps its open files and therefore its lock, so this run has to be
        // refused.
        const Reply second = host({"apply", request(StagingFixtures::shared().rotated)});
        EXPECT_EQ(nlohmann::json::parse(second.line, nullptr, false),
                  (nlohmann::json{{"success", false}, {"error", "另一个壁纸操作正在进行，请稍后重试"}}));
        EXPECT_EQ(folderNames(documents() / "videos"), videosBefore);

        ::kill(first, SIGCONT);
        // Without WUNTRACED this waits for the real end after SIGCONT, and it also reaps the
        // child.
        ASSERT_EQ(::waitpid(first, &status, 0), first);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(firstOutput);
        EXPECT_NE(readText(firstOutput).find(R"({"success":true})"), std::string::npos) << readText(firstOutput);
        const auto slots = referencedSlots();
        // Fatal because the lines below dereference the first element. Exactly one slot may be in
        // force once the first run has finished.
        ASSERT_EQ(slots.size(), 1u);
        EXPECT_THAT(folderNames(documents() / "videos"), ElementsAre(*slots.begin()));
        // The two runs asked for different clips, so equal bytes show that the slot in the store
        // holds the first run's video and not the refused one's.
        EXPECT_EQ(readText(documents() / "videos" / *slots.begin() / "video.mp4"),
                  readText(StagingFixtures::shared().clip));
    }
}

// Selecting display 1 must save only its picture and edit only its own entry.
TEST_F(ApplyProcessTest, ASelectedDisplayIsTheOnlyOneEditedAndPreserved) {
    ASSERT_EQ(host({"apply", request(StagingFixtures::shared().clip, "[1]")}).line, R"({"success":true})");
    EXPECT_TRUE(fs::exists(picture(1)));
    EXPECT_FALSE(fs::exists(picture(2)));
    const plist::Dictionary store = readStore();
    // The entry shared by all displays must not carry the video, or displays outside the selection
    // could show it as well.
    const auto* shared = host::WallpaperStoreScopes::value(store, {"AllSpacesAndDisplays"});
    ASSERT_NE(shared, nullptr);
    EXPECT_FALSE(host::WallpaperStoreEntry::ownedSurfaceName(*shared).has_value());
    const auto* display1 = host::WallpaperStoreScopes::value(store, {"Displays", layout_.displays[0].uuid});
    ASSERT_NE(display1, nullptr);
    // Only the presence of an owned surface matters here, not which one it is.
    EXPECT_TRUE(host::WallpaperStoreEntry::ownedSurfaceName(*display1).has_value());
}

}  // namespace
}  // namespace orvane::test
