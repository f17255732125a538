/*
 * Drives the host's command line entry point against scripted operations and checks the printed
 * JSON reply, the exit status and the steps taken. A test sets up the store, the journal and the
 * failing steps, runs a command through runHost, then reads what the fake recorded. Applying goes
 * through the real journal code, so a later read within the same run sees the edited store and its
 * records. Several apply steps run on their own threads, so the shared call list is filled under a
 * mutex, and tests read it only once the command has returned.
 */
#include "host/cli/OrvaneWallpaperHost.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/cli/ApplyRequest.h"
#include "host/runtime/HostError.h"
#include "host/store/WallpaperStoreJournal.h"
#include "tests/host/StoreFixtures.h"

namespace orvane::host {
namespace {

using namespace fixtures;
const std::string d1(kDisplay1), d2(kDisplay2);
// What stageVideo answers; an apply run writes this id into the store, so it must turn up among
// the ids kept by the clean-up.
const std::string kSlot = "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D";
// Differs from kSlot, so that a test can tell the video staged earlier from the one staged in the
// run.
const std::string kOldVideo = "0D1C2B3A-4F5E-4A6B-8C7D-9E0F1A2B3C4D";

// Records each step and answers from a script; a step named in `failing` fails with its name.
// The steps that run side by side record from their own threads.
class ScriptedHostOperations final : public HostOperations {
public:
    // Holds more than the scriptable steps: notifications appear as "notify <name>" and the lock's
    // release as "unlock". A failing step is listed too, because it is recorded before its failure
    // is looked up.
    std::vector<std::string> calls;
    // When set, each step of a side-by-side pair waits until its partner is under way too (for
    // at most a few seconds, so that a run one step at a time fails instead of hanging); the
    // steps that met their partner are counted.
    bool meetSideBySide = false;
    // Changed only while mutex_ is held. A step that times out waiting for its partner is not
    // counted.
    int stepsMet = 0;
    // A name here fails on every call of that step, so a step that runs twice, such as readStore
    // in an apply, already fails the first time.
    std::set<std::string> failing;
    // Messages of failing steps other than "<step> failed".
    std::map<std::string, std::string> messages;
    // True only while the body given to withStoreLock runs; the steps that touch the store or the
    // slots expect it.
    bool locked = false;

    // What displayUUIDs was last asked for; no value means the request named no displays.
    std::optional<WallpaperDisplaySelection::Selection> selection;
    std::vector<std::string> displays{d1};
    // Answered by baseline() alone, while readStore() answers `store`. Keeping them apart lets a
    // test put something in one and prove which of the two the host took it from.
    plist::Dictionary baselineStore = storeWithSpaces();
    plist::Dictionary store = storeWithSpaces();
    plist::Array journal;
    // The ids handed to stageVideo, to compare with the ids handed to the later clean-up in
    // `kept`.
    std::set<std::string> protectedIDs;
    std::set<std::string> kept;
    bool editedAll = false;
    // The arguments the edit was made ready with.
    std::optional<std::tuple<std::string, std::vector<std::string>, bool>> preparedEdit;

    Result<std::vector<std::string>> displayUUIDs(const std::optional<WallpaperDisplaySelection::Selection>& s) override {
        selection = s;
        if (auto failure = step("displayUUIDs")) return *failure;
        return displays;
    }
    Result<plist::Dictionary> baseline() override {
        if (auto failure = step("baseline")) return *failure;
        return baselineStore;
    }
    Result<plist::Dictionary> readStore() override {
        if (auto failure = step("readStore")) return *failure;
        return store;
    }
    Result<plist::Array> records() override {
        if (auto failure = step("records")) return *failure;
        return journal;
    }
    // The callback is made only on success, after the step is recorded. A failure returns without
    // it, which is how a test can see that registration does not start when the pictures fail.
    Result<void> preserveDesktops(const std::vector<std::string>&, const std::function<void()>& picturesInHand) override {
        if (auto preserved = sideBySideStep("preserveDesktops"); !preserved) return preserved;
        picturesInHand();
        return {};
    }
    Result<void> checkVideo(const std::string&, const std::string&) override { return sideBySideStep("checkVideo"); }
    // Notes the protected ids before the step can fail, and answers a fixed slot whatever video it
    // is given.
    Result<std::string> stageVideo(const std::string&, const std::string&, const std::string&,
                                   const std::set<std::string>& ids) override {
        EXPECT_TRUE(locked);
        protectedIDs = ids;
        if (auto staged = sideBySideStep("stageVideo"); !staged) return staged.error();
        return kSlot;
    }
    Result<void> registerExtension() override { return sideBySideStep("registerExtension"); }
    void notify(std::string_view name) override { record("notify " + std::string(name)); }
    // A scripted failure returns before the body runs, so neither `locked` nor "unlock" shows up.
    // Once the body has run, the release is recorded whether it succeeded or failed, and its
    // result is passed on unchanged.
    Result<void> withStoreLock(const std::function<Result<void>()>& body) override {
        if (auto failure = step("withStoreLock")) return *failure;
        locked = true;
        auto result = body();
        locked = false;
        record("unlock");
        return result;
    }
    // Cannot fail, so it only keeps its arguments for applyStoreEdit to compare with its own.
    void prepareStoreEdit(const std::string& slot, const std::vector<std::string>& targets, bool all) override {
        EXPECT_TRUE(locked);
        record("prepareStoreEdit");
        preparedEdit.emplace(slot, targets, all);
    }
    // A scripted failure leaves `store` and `journal` as they were. Otherwise both are replaced by
    // the real journal's result, which is what the host reads back when it verifies the edit.
    Result<void> applyStoreEdit(const std::string& slot, const std::vector<std::string>& targets, bool all) override {
        EXPECT_TRUE(locked);
        // An edit that was never prepared fails here as well, since an empty optional is unequal
        // to any tuple.
        EXPECT_EQ(preparedEdit, std::make_tuple(slot, targets, all));
        editedAll = all;
        if (auto failure = step("applyStoreEdit")) return *failure;
        auto applied = WallpaperStoreJournal::apply(store, slot, kVideoURL, targets, all);
        if (!applied) return applied.error();
        store = applied->store;
        journal = applied->records;
        return {};
    }
    Result<void> restoreStoreEdit() override {
        EXPECT_TRUE(locked);
        return voidStep("restoreStoreEdit");
    }
    // Notes the ids before a scripted failure, so they can be checked in either case.
    Result<void> removeObsoleteSlots(const std::set<std::string>& keeping) override {
        EXPECT_TRUE(locked);
        kept = keeping;
        return voidStep("removeObsoleteSlots");
    }

private:
    // Guards calls, underWay_ and stepsMet, the members that steps on different threads change
    // together.
    std::mutex mutex_;
    std::condition_variable arrived_;
    // Side-by-side steps begun so far. It never goes down, so its value also tells which pair a
    // newcomer belongs to.
    int underWay_ = 0;

    void record(const std::string& name) {
        std::lock_guard lock(mutex_);
        calls.push_back(name);
    }
    // Waits for the partner if asked to, then acts as a plain step. The wait has a scope of its
    // own because record() takes the same non-recursive mutex; holding it any longer would
    // deadlock.
    Result<void> sideBySideStep(const std::string& name) {
        if (meetSideBySide) {
            std::unique_lock lock(mutex_);
            // Arrivals 0 and 1 form pair 0 and wait for a count of 2; arrivals 2 and 3 form pair 1
            // and wait for 4. This relies on the first pair having arrived before a step of the
            // second one does.
            const int pair = underWay_++ / 2;
            arrived_.notify_all();
            // The second of a pair finds the condition already true and does not wait. The first
            // gives up the mutex while waiting, which lets the second in.
            if (arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return underWay_ >= 2 * pair + 2; })) ++stepsMet;
        }
        return voidStep(name);
    }
    // No value means the step succeeded. The name is recorded first, and a text in `messages`
    // takes precedence over "<step> failed".
    std::optional<Error> step(const std::string& name) {
        record(name);
        if (!failing.contains(name)) return std::nullopt;
        if (auto message = messages.find(name); message != messages.end()) return HostError::failure(message->second);
        return HostError::failure(name + " failed");
    }
    Result<void> voidStep(const std::string& name) {
        if (auto failure = step(name)) return *failure;
        return {};
    }
};

struct Outcome {
    std::string output;
    int status;
};

// Calls the entry point in this process, so that a test can inspect the fake afterwards.
Outcome runHost(const std::vector<std::string>& arguments, HostOperations& operations) {
    std::ostringstream output;
    const int status = OrvaneWallpaperHost::main(arguments, operations, output);
    return {output.str(), status};
}

// Checks the form shared by failure replies, which is status 1 and a single line of JSON with
// exactly "success" and "error", and returns the error text for the caller to compare.
std::string failureText(const Outcome& outcome) {
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(outcome.output.empty());
    // The expectation above does not stop the function, and back() on an empty string is
    // undefined.
    if (outcome.output.empty()) return {};
    EXPECT_EQ(outcome.output.back(), '\n');
    // The first line break must also be the last character, so a raw break inside the message
    // would fail here.
    EXPECT_EQ(outcome.output.find('\n'), outcome.output.size() - 1);
    const auto reply = nlohmann::json::parse(outcome.output);
    EXPECT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply.at("success"), false);
    return reply.at("error").get<std::string>();
}

// Names display 1 only, so the edit made from it is not one for all displays.
const std::string kRequest = R"({"videoPath":"/home/u/Movies/sea.mov","id":"5b1a0c7e-3d4f-4a2b-9c8d-7e6f5a4b3c2d","name":"Sea","displayIds":[1]})";

TEST(OrvaneWallpaperHost, UnknownCommandsAreRefused) {
    // Commands match exactly: case and a trailing space count. An empty argument is unknown too,
    // unlike no argument at all, which reports the status.
    for (const char* command : {"", "Apply", "STATUS", "restore ", "help"}) {
        SCOPED_TRACE(command);
        ScriptedHostOperations operations;
        EXPECT_EQ(failureText(runHost({command}, operations)), "未知壁纸操作");
        EXPECT_TRUE(operations.calls.empty());
    }
}

TEST(OrvaneWallpaperHost, InvalidApplyRequests) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {"no request", {"apply"}, "动态锁屏请求无效"},
        {"array", {"apply", "[1,2]"}, "动态锁屏请求无效"},
        {"string", {"apply", R"("text")"}, "动态锁屏请求无效"},
        {"id is a number", {"apply", R"({"videoPath":"/v.mov","id":5,"name":"n"})"}, "动态锁屏请求无效"},
        {"name missing", {"apply", R"({"videoPath":"/v.mov","id":"x"})"}, "动态锁屏请求无效"},
        {"videoPath null", {"apply", R"({"videoPath":null,"id":"x","name":"n"})"}, "动态锁屏请求无效"},
        {"empty display list", {"apply", R"({"videoPath":"/v","id":"x","name":"n","displayIds":[]})"}, "请选择有效的目标显示器"},
        {"display as a string", {"apply", R"({"videoPath":"/v","id":"x","name":"n","displayIds":"1"})"},
         "请选择有效的目标显示器"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHostOperations operations;
        EXPECT_EQ(failureText(runHost(c.arguments, operations)), c.message);
        // The request is checked in full before the first operation, so a bad one leaves no trace.
        EXPECT_TRUE(operations.calls.empty());
    }
    // A text that is not JSON fails with the parser's own description.
    ScriptedHostOperations operations;
    // The text breaks off after the colon. The parser's wording is left open here; it only has to
    // differ from the fixed message for valid JSON of the wrong shape.
    const auto message = failureText(runHost({"apply", "{\"videoPath\":"}, operations));
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message, "动态锁屏请求无效");
}

TEST(OrvaneWallpaperHost, ApplyRequestIgnoresOtherKeysAndReadsTheSelection) {
    auto request = ApplyRequest::parse(R"({"videoPath":"/a/b.mp4","id":"i","name":"N","extra":[1],"displayIds":[3,1]})");
    ASSERT_TRUE(request.ok()) << request.error().message;
    EXPECT_EQ(request->videoPath, "/a/b.mp4");
    EXPECT_EQ(request->id, "i");
    EXPECT_EQ(request->name, "N");
    // The ids were given as 3, 1 and compare equal to {1, 3}, so their order in the request
    // carries no meaning.
    EXPECT_EQ(request->selection, (WallpaperDisplaySelection::Selection{1, 3}));
    auto all = ApplyRequest::parse(R"({"videoPath":"/a","id":"i","name":"N","displayIds":null})");
    ASSERT_TRUE(all.ok());
    // A null list counts as an absent one and selects all displays, whereas an empty list is
    // refused.
    EXPECT_FALSE(all->selection.has_value());
}

TEST(OrvaneWallpaperHost, ApplyRunsEveryStepInItsOrder) {
    ScriptedHostOperations operations;
    // The store still references an older staged video; it must be protected and kept.
    operations.baselineStore.find("Displays")->dictionary()->find(d1)->dictionary()->set("Desktop", extensionSurface(kOldVideo));
    const auto outcome = runHost({"apply", kRequest, "ignored"}, operations);
    EXPECT_EQ(outcome.output, "{\"success\":true}\n");
    EXPECT_EQ(outcome.status, 0);
    // The store lock is held from the store read that chooses the slot to the clean-up. The
    // pictures and the video's checks run side by side, listed here sorted. The registration
    // starts once both are through and is answered before the library's notification; it is
    // checked on its own and taken out of the list.
    auto calls = operations.calls;
    // The 16 calls listed below plus the registration. It is an assertion because the iterator
    // arithmetic that follows needs at least four entries.
    ASSERT_EQ(calls.size(), 17u);
    std::sort(calls.begin() + 2, calls.begin() + 4);
    const auto registration = std::find(calls.begin(), calls.end(), "registerExtension");
    ASSERT_NE(registration, calls.end());
    // Indices 0 to 3 are the two lookups and the first side-by-side pair, so the registration can
    // come no earlier than index 4.
    EXPECT_GE(registration - calls.begin(), 4);
    EXPECT_LT(registration, std::find(calls.begin(), calls.end(), "notify libraryChanged"));
    calls.erase(registration);
    const std::vector<std::string> expected{
        "displayUUIDs",   "baseline", "checkVideo",  "preserveDesktops",    "withStoreLock", "readStore",
        "stageVideo",     "prepareStoreEdit", "notify libraryChanged", "applyStoreEdit", "readStore", "records",
        "removeObsoleteSlots",
        "unlock",         "notify libraryChanged", "notify prefsChanged",
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(operations.selection, (WallpaperDisplaySelection::Selection{1}));
    EXPECT_FALSE(operations.editedAll);
    // Only the baseline store holds this id, so the protected ids must include those found there
    // and not just those of the store read under the lock.
    EXPECT_EQ(operations.protectedIDs, (std::set<std::string>{kOldVideo}));
    // The clean-up must spare the new slot as well, or it would remove the video that was just
    // applied.
    EXPECT_EQ(operations.kept, (std::set<std::string>{kOldVideo, kSlot}));
}

TEST(OrvaneWallpaperHost, ApplyRunsIndependentStepsSideBySide) {
    ScriptedHostOperations operations;
    operations.meetSideBySide = true;
    EXPECT_EQ(runHost({"apply", kRequest}, operations).output, "{\"success\":true}\n");
    // The pictures with the checks, the registration with the staging.
    EXPECT_EQ(operations.stepsMet, 4);
}

TEST(OrvaneWallpaperHost, ApplyWithoutDisplayIdsTargetsEverything) {
    for (const char* displayIds : {"", R"(,"displayIds":null)"}) {
        SCOPED_TRACE(displayIds);
        ScriptedHostOperations operations;
        const std::string request = std::string(R"({"videoPath":"/v.mov","id":"x","name":"n")") + displayIds + "}";
        EXPECT_EQ(runHost({"apply", request}, operations).output, "{\"success\":true}\n");
        EXPECT_FALSE(operations.selection.has_value());
        // The flag has to be set even though the fake resolves just one display, so it follows
        // from the missing selection and not from the number of displays.
        EXPECT_TRUE(operations.editedAll);
    }
}

TEST(OrvaneWallpaperHost, ApplyStopsAtTheFirstFailure) {
    // Calls made up to the point where the failure is answered, both steps of a side-by-side
    // pair made once it starts, and the lock's release included once it was taken. The checks'
    // failure is answered after the store read that chooses the slot, the registration's after
    // the staging (and the edit's preparation, which shows nothing), as one step at a time. The
    // registration is made once the checks and the pictures are through, never before a failure
    // of either; its place among the steps of its thread's partners varies, so it is left out
    // where the last steps are compared.
    const struct {
        const char* failing;
        // For checkVideo: two lookups, the pair, withStoreLock, readStore and unlock make 7. For
        // applyStoreEdit: those 7 plus stageVideo, registerExtension, prepareStoreEdit, the
        // notification and the edit itself make 12.
        std::size_t callsMade;
        // Null skips the comparison. The rows up to withStoreLock have no "unlock" to find,
        // because the lock was never held.
        const char* lastBeforeUnlock;
    } cases[] = {
        {"displayUUIDs", 1, nullptr},       {"baseline", 2, nullptr},         {"preserveDesktops", 4, nullptr},
        {"withStoreLock", 6, nullptr},      {"readStore", 8, "readStore"},    {"checkVideo", 7, "readStore"},
        {"stageVideo", 9, nullptr},         {"registerExtension", 10, nullptr},
        {"applyStoreEdit", 12, "applyStoreEdit"}, {"records", 14, "records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        ScriptedHostOperations operations;
        operations.failing = {c.failing};
        EXPECT_EQ(failureText(runHost({"apply", kRequest}, operations)), std::string(c.failing) + " failed");
        EXPECT_EQ(operations.calls.size(), c.callsMade);
        const bool registered = std::count(operations.calls.begin(), operations.calls.end(), "registerExtension") > 0;
        // The registration needs both steps of the first pair to succeed, so it is absent when
        // either fails and when the run ends before them.
        EXPECT_EQ(registered, c.callsMade > 4 && std::string(c.failing) != "checkVideo");
        auto calls = operations.calls;
        std::erase(calls, "registerExtension");
        if (c.lastBeforeUnlock && calls.size() >= 2) {
            EXPECT_EQ(calls.back(), "unlock");
            EXPECT_EQ(calls[calls.size() - 2], c.lastBeforeUnlock);
        }
        EXPECT_FALSE(operations.locked);
    }
}

TEST(OrvaneWallpaperHost, SideBySideFailuresAreAnsweredInTheSequencesOrder) {
    // Both steps of a row fail in one run, and the answer must not depend on which thread finishes
    // first. The second row mixes a failed check with the later store read, whose failure is
    // answered first.
    const struct {
        std::set<std::string> failing;
        const char* answered;
    } cases[] = {
        {{"preserveDesktops", "checkVideo"}, "preserveDesktops failed"},
        {{"checkVideo", "readStore"}, "readStore failed"},
        {{"stageVideo", "registerExtension"}, "stageVideo failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answered);
        ScriptedHostOperations operations;
        operations.failing = c.failing;
        EXPECT_EQ(failureText(runHost({"apply", kRequest}, operations)), c.answered);
        EXPECT_EQ(std::count(operations.calls.begin(), operations.calls.end(), "applyStoreEdit"), 0);
    }
}

TEST(OrvaneWallpaperHost, ApplyRefusesASharedStoreBeforeWritingAnything) {
    ScriptedHostOperations operations;
    // The fixture has no entry of its own for this display, while its shared entry carries a
    // picture.
    operations.displays = {std::string(kDisplay3)};
    EXPECT_EQ(failureText(runHost({"apply", kRequest}, operations)),
              "系统仍使用共享壁纸配置，请先在系统设置中为目标显示器单独设置一次壁纸，再重试动态锁屏");
    // The refusal comes from the baseline alone, before pictures are preserved or the lock is
    // taken.
    EXPECT_EQ(operations.calls, (std::vector<std::string>{"displayUUIDs", "baseline"}));
}

TEST(OrvaneWallpaperHost, FailedCleanUpDoesNotChangeTheReply) {
    ScriptedHostOperations operations;
    operations.failing = {"removeObsoleteSlots"};
    const auto outcome = runHost({"apply", kRequest}, operations);
    EXPECT_EQ(outcome.output, "{\"success\":true}\n");
    EXPECT_EQ(outcome.status, 0);
    // The notifications still go out after the failed clean-up, since the edit itself is in force.
    EXPECT_EQ(operations.calls.back(), "notify prefsChanged");
}

TEST(OrvaneWallpaperHost, StatusReportsWhetherTheEditIsInForce) {
    ScriptedHostOperations none;
    EXPECT_EQ(runHost({}, none).output, "{\"success\":true,\"active\":false}\n");
    // With an empty journal there is nothing to compare, so the store is not even read.
    EXPECT_EQ(none.calls, (std::vector<std::string>{"records"}));

    ScriptedHostOperations applied;
    auto edit = WallpaperStoreJournal::apply(applied.store, kVideo, kVideoURL, {d1}, false);
    ASSERT_TRUE(edit.ok());
    applied.store = edit->store;
    applied.journal = edit->records;
    const auto active = runHost({"status", "ignored"}, applied);
    EXPECT_EQ(active.output, "{\"success\":true,\"active\":true}\n");
    EXPECT_EQ(active.status, 0);

    // The journal still has its records but the store no longer shows the edit. Records alone
    // therefore do not make it active.
    applied.store = storeWithSpaces();
    EXPECT_EQ(runHost({"status"}, applied).output, "{\"success\":true,\"active\":false}\n");

    applied.failing = {"readStore"};
    EXPECT_EQ(failureText(runHost({"status"}, applied)), "readStore failed");
    EXPECT_FALSE(applied.locked);
}

TEST(OrvaneWallpaperHost, RestoreRunsUnderTheStoreLock) {
    ScriptedHostOperations operations;
    const auto outcome = runHost({"restore", "ignored"}, operations);
    EXPECT_EQ(outcome.output, "{\"success\":true}\n");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(operations.calls, (std::vector<std::string>{"withStoreLock", "restoreStoreEdit", "unlock"}));

    // A failure to take the lock and a failure inside it both reach the reply with their own text.
    for (const char* failing : {"withStoreLock", "restoreStoreEdit"}) {
        ScriptedHostOperations failed;
        failed.failing = {failing};
        EXPECT_EQ(failureText(runHost({"restore"}, failed)), std::string(failing) + " failed");
    }
}

TEST(OrvaneWallpaperHost, FailureRepliesEscapeSlashesAndStayOneLine) {
    const auto reply = OrvaneWallpaperHost::failureReply(
        HostError::failure("系统未保留动态锁屏设置：Displays/37D8832A, Spaces/S/Displays/X\n\"q\""));
    ASSERT_TRUE(reply.has_value());
    // failureReply leaves out the closing line break, and the one inside the message has to appear
    // as an escape.
    EXPECT_EQ(reply->find('\n'), std::string::npos);
    EXPECT_NE(reply->find("Displays\\/37D8832A"), std::string::npos);
    const auto parsed = nlohmann::json::parse(*reply);
    EXPECT_EQ(parsed.at("error"), "系统未保留动态锁屏设置：Displays/37D8832A, Spaces/S/Displays/X\n\"q\"");
    EXPECT_EQ(parsed.at("success"), false);
    EXPECT_NE(reply->find("系统未保留"), std::string::npos);
}

TEST(OrvaneWallpaperHost, FailureTextThatIsNotUtf8IsStillPrinted) {
    ScriptedHostOperations operations;
    operations.failing = {"records"};
    operations.messages["records"] = "cannot read /tmp/\xFF\xFE";
    // Each of the two invalid bytes becomes one replacement character. Passed through raw, they
    // would make the parse in failureText throw.
    EXPECT_EQ(failureText(runHost({"status"}, operations)), "cannot read /tmp/\uFFFD\uFFFD");
}

}  // namespace
}  // namespace orvane::host
