/*
 * Builds a temporary home for each test and gives the test ways to act on it and to check what
 * became of it. SetUp creates the folder, then the environment that points into it, then the
 * store; the path helpers derive from that folder and are useful only afterwards. Tests run the
 * code either in process, through scriptedEnvironment with its counted restarts and manual clock,
 * or as separate programs through runProgram. userStore is both the starting state and the
 * expected state that expectUsersOwnConfiguration compares with.
 */
#include "HostFixture.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/AtomicFile.h"
#include "common/BinaryPlist.h"
#include "platform/system/Paths.h"

namespace orvane::testing {
namespace {

plist::Data bytes(std::string_view text) { return plist::Data(text.begin(), text.end()); }

}  // namespace

// The stage folder is fixed when the tests are built. The argument must be relative, as joining an
// absolute path would replace the folder.
std::filesystem::path stagePath(const std::string& relative) { return std::filesystem::path(ORVANE_STAGE_DIR) / relative; }

// The dates are constants, so two surfaces for the same file compare equal. Comparisons with a
// freshly built userStore depend on that.
plist::Dictionary pictureSurface(const std::string& file) {
    plist::Dictionary choice{{"Provider", "com.apple.wallpaper.choice.image"},
                             {"Configuration", bytes("{\"type\":\"imageFile\"}")},
                             {"Files", plist::Array{plist::Dictionary{{"relative", "file:///Users/u/Pictures/" + file}}}}};
    return plist::Dictionary{
        {"Content", plist::Dictionary{{"Choices", plist::Array{choice}}, {"Shuffle", "$null"}}},
        {"LastSet", plist::Date{780000000.0}},
        {"LastUse", plist::Date{780000100.0}},
    };
}

// Each surface has its own file name, the only thing that differs between surfaces, so one
// restored into the wrong entry shows up as a difference. The entries cover Idle, Desktop and
// Linked surfaces, and the default of space 2 has no Type.
plist::Dictionary userStore() {
    return plist::Dictionary{
        {"AllSpacesAndDisplays", plist::Dictionary{{"Type", "individual"}, {"Idle", pictureSurface("idle.heic")}}},
        {"SystemDefault", plist::Dictionary{{"Type", "individual"}, {"Desktop", pictureSurface("default.heic")}}},
        {"Displays", plist::Dictionary{{kDisplay1, plist::Dictionary{{"Type", "individual"},
                                                                    {"Desktop", pictureSurface("beach.jpg")}}}}},
        {"Spaces",
         plist::Dictionary{
             {kSpace1, plist::Dictionary{{"Default", plist::Dictionary{{"Type", "linked"},
                                                                      {"Linked", pictureSurface("forest.jpg")}}},
                                         {"Displays", plist::Dictionary{{kDisplay2, plist::Dictionary{
                                                                                        {"Type", "idle"},
                                                                                        {"Desktop", pictureSurface("lake.jpg")}}}}}}},
             {kSpace2, plist::Dictionary{{"Default", plist::Dictionary{{"Desktop", pictureSurface("city.jpg")}}}}},
         }},
    };
}

void HostFixture::SetUp() {
    homeFolder_.emplace();
    home_ = homeFolder_->path();
    const auto displays = home_ / "displays.json";
    // The second display has no scale and no name. The stream is a temporary, so the file is
    // complete and closed once this statement ends.
    std::ofstream(displays) << R"({"displays": [{"number": 1, "uuid": ")" << kDisplay1
                            << R"(", "width": 1512, "height": 982, "scale": 2.0, "name": "Built-in Display"},)"
                            << R"({"number": 2, "uuid": ")" << kDisplay2 << R"(", "width": 2560, "height": 1440}]})";
    environment_.emplace(std::map<std::string, std::string>{
        {"HOME", home_.string()},
        {"ORVANE_DISPLAYS", displays.string()},
        {"ORVANE_PLUGINKIT", stagePath("platform/bin/pluginkit").string()},
    });
    writeStore(userStore());
}

// Undoes SetUp in reverse: the supervisor must be gone before the folder its agent works in is
// deleted.
void HostFixture::TearDown() {
    stopSupervisor();
    environment_.reset();
    homeFolder_.reset();
}

std::filesystem::path HostFixture::storeFile() const {
    return home_ / "Library/Application Support/com.apple.wallpaper/Store/Index.plist";
}
std::filesystem::path HostFixture::journalFile() const {
    return home_ / "Library/Application Support/Orvane/LockScreen/transaction.plist";
}
// Follows the journal's folder, so moving the journal moves the lock with it.
std::filesystem::path HostFixture::lockFile() const { return journalFile().parent_path() / "operation.lock"; }
std::filesystem::path HostFixture::documents() const {
    return home_ / "Library/Containers/com.quorlane.orvane.wallpaperhost.extension/Data/Documents";
}
std::filesystem::path HostFixture::agentState() const {
    return home_ / "Library/Application Support/com.apple.wallpaper/Agent";
}

// A failed assertion leaves only this function. When called from SetUp, it also keeps the test
// body from running.
void HostFixture::writeStore(const plist::Dictionary& store) const {
    ASSERT_TRUE(host::LockScreenStoreTransaction::write(store, storeFile()).ok());
}

// A failed read marks the test as failed and gives an empty dictionary, since a function that
// returns a value cannot use ASSERT.
plist::Dictionary HostFixture::readStore() const {
    auto store = host::LockScreenStoreTransaction::read(storeFile());
    EXPECT_TRUE(store.ok()) << (store ? "" : store.error().message);
    return store ? *store : plist::Dictionary{};
}

plist::Array HostFixture::journalRecords() const {
    auto list = host::LockScreenStoreTransaction::records(journalFile());
    EXPECT_TRUE(list.ok()) << (list ? "" : list.error().message);
    return list ? *list : plist::Array{};
}

// The transaction itself names the path, so the file lies where the code will look. The folders
// come first because opening a stream does not create them.
void HostFixture::stageVideo(const std::string& slot) const {
    const auto video = host::LockScreenStoreTransaction::stagedVideo(documents(), slot);
    std::filesystem::create_directories(video.parent_path());
    std::ofstream(video) << "not really a movie";
}

// The callbacks hold a pointer to the fixture, so the result must not outlive the test. The paths
// are taken when this is called.
host::LockScreenStoreTransaction::Environment HostFixture::scriptedEnvironment() {
    return host::LockScreenStoreTransaction::Environment{
        .store = storeFile(),
        .journal = journalFile(),
        .documents = documents(),
        .restartAgentAndWait =
            [this]() -> Result<void> {
                ++restarts;
                restartTimes.push_back(elapsed());
                // Runs after the count and the time are recorded, so during the first restart the
                // hook sees restarts as 1. It is looked up at each restart, so a test may set it
                // after building the environment.
                if (onRestart) onRestart();
                return {};
            },
        .reloadAgent =
            [this]() -> Result<void> {
                ++reloads;
                return {};
            },
        .clock = clock,
    };
}

ProcessOutcome HostFixture::runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                       const std::map<std::string, std::string>& extra) const {
    platform::system::ProcessOptions options;
    options.watchdog = std::chrono::seconds(30);
    // The extra settings last only for the run; the test's own environment is back before the
    // result is checked.
    auto finished = [&] {
        const test::ScopedEnvironment settings(extra);
        return platform::system::ProcessRunner::run(program, arguments, options);
    }();
    EXPECT_TRUE(finished.ok()) << (finished ? "" : finished.error().message);
    // A program that could not be run leaves status -1 and signal 0, which differs from both an
    // exit and an end by signal.
    if (!finished) return {};
    ProcessOutcome outcome;
    outcome.output = finished->output;
    // The meaning of code depends on how the program ended: exit status 3 gives status 3 and
    // signal 0, while SIGKILL gives status -1 and signal 9.
    if (finished->termination == platform::system::ProcessResult::Termination::Exited) {
        outcome.status = finished->code;
    } else {
        outcome.signal = finished->code;
    }
    return outcome;
}

ProcessOutcome HostFixture::host(const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& extra) const {
    return runProgram(stagePath("Orvane.app/Contents/MacOS/OrvaneWallpaperHost"), arguments, extra);
}

ProcessOutcome HostFixture::driver(const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& extra) const {
    return runProgram(ORVANE_HOST_TEST_DRIVER, arguments, extra);
}

// Both values are inserted as they are, without escaping. displayIds must be JSON already, such as
// null or an array of quoted identifiers.
std::string HostFixture::applyRequest(const std::string& slot, const std::string& displayIds) {
    return R"({"videoPath":"/nowhere/video.mp4","id":")" + slot + R"(","name":"Test video","displayIds":)" +
           displayIds + "}";
}

void HostFixture::startSupervisor(const std::map<std::string, std::string>& extra) {
    auto started = supervisor_.start(stagePath("platform/bin/wallpaper-agent-supervisor"), extra);
    ASSERT_TRUE(started.ok()) << started.error().message;
}

void HostFixture::stopSupervisor() {
    const auto status = supervisor_.stop();
    // No status means there was nothing to stop, so TearDown can call this again after a test has
    // done so itself.
    if (!status) return;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "supervisor status " << *status;
}

// Lists the user's processes with exactly this name, whoever started them. A failed listing gives
// an empty list, the same as no agent.
std::vector<pid_t> HostFixture::agentPIDs() const {
    auto listed = platform::system::ProcessRunner::run("/usr/bin/pgrep", {"-u", platform::paths::userName(), "-x", "WallpaperAgent"});
    std::vector<pid_t> pids;
    if (!listed) return pids;
    std::istringstream lines(listed->output);
    for (pid_t pid; lines >> pid;) pids.push_back(pid);
    return pids;
}

}  // namespace orvane::testing

#include <nlohmann/json.hpp>

#include "agent/AgentStore.h"
#include "common/Json.h"

namespace orvane::testing {

void expectUsersOwnConfiguration(const plist::Dictionary& store) {
    const plist::Dictionary user = userStore();
    const auto paths = agent::AgentStore::entryPaths(store);
    EXPECT_EQ(paths, agent::AgentStore::entryPaths(user));
    for (const auto& path : paths) {
        const auto* own = agent::AgentStore::entry(user, path);
        // A path that the user's store lacks gives a null entry, hence the test before the
        // comparison. The loop goes on after a mismatch and names the last key of each path that
        // differs.
        EXPECT_TRUE(own && *own == *agent::AgentStore::entry(store, path)) << path.back();
    }
}

std::optional<std::string> replyError(const std::string& output) {
    // The only line end must be the last character: "{}\n" passes, while "a\nb\n" has its first
    // line end at 1 and not at 3 and is refused.
    if (output.empty() || output.back() != '\n' || output.find('\n') != output.size() - 1) return std::nullopt;
    auto reply = json::parse(output);
    // Exactly two members are accepted, success and error, so a reply with an additional member is
    // not taken for a failure reply.
    if (!reply || !reply->is_object() || reply->size() != 2) return std::nullopt;
    if (json::boolMember(*reply, "success") != false) return std::nullopt;
    return json::stringMember(*reply, "error");
}

}  // namespace orvane::testing
