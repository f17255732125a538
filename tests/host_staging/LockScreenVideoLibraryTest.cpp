// Staging of the lock-screen video: checks before anything is written, the slot rule, the files
// as the extension reads them, and the clean-up of obsolete slots.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/ReferenceTime.h"
#include "common/Uuid.h"
#include "host/staging/LockScreenVideoLibrary.h"
#include "tests/host_staging/StagingFixtures.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
namespace library = host::LockScreenVideoLibrary;
using nlohmann::json;
using ::testing::ElementsAre;

// A second valid UUID, in the upper-case form in which slots are returned. Several tests
// lower-case it to show that both spellings name the same slot.
constexpr const char* kOtherID = "A0B1C2D3-E4F5-4607-8819-2A3B4C5D6E7F";

// Nothing in the fixture creates documents(), so a test can take its mere existence as proof that
// something was written.
class LockScreenVideoLibraryTest : public ::testing::Test {
protected:
    fs::path documents() const { return folder_ / "Documents"; }
    fs::path slotFolder(const std::string& slot) const { return documents() / "videos" / slot; }

    // The fixed name "Morning Waves" is what tests look for in the records. An empty protectedIDs
    // means that no slot is referenced, so an existing slot may be staged over again.
    Result<std::string> prepare(const fs::path& source, const std::string& id = kRequestID,
                                const std::set<std::string>& protectedIDs = {}) const {
        return library::prepare(source, id, "Morning Waves", protectedIDs, documents());
    }

    TemporaryFolder folder_;
};

TEST_F(LockScreenVideoLibraryTest, StagesTheVideoWithItsRecordIndexSlotAndPreferences) {
    // Read before staging so that dateAdded can be held between this moment and the one after,
    // with a second of slack on both sides.
    const double before = reftime::nowSinceReferenceDate();
    auto slot = prepare(StagingFixtures::shared().clip);
    ASSERT_TRUE(slot.ok()) << slot.error().message;
    // No slot file and no library: the request's identifier, upper-cased.
    EXPECT_EQ(*slot, kRequestSlot);
    // ElementsAre wants exactly these names in this order, so a temporary file left behind by the
    // copy fails here too.
    EXPECT_THAT(folderNames(slotFolder(*slot)), ElementsAre("metadata.json", "video.mp4"));
    EXPECT_EQ(readText(slotFolder(*slot) / "video.mp4"), readText(StagingFixtures::shared().clip));

    const json record = readJson(slotFolder(*slot) / "metadata.json");
    EXPECT_EQ(record["id"], kRequestSlot);
    EXPECT_EQ(record["name"], "Morning Waves");
    EXPECT_EQ(record["filename"], "video.mp4");
    // The length of an encoded clip need not be exactly one second, hence the tolerance; the frame
    // rate below is compared exactly.
    EXPECT_NEAR(record["duration"].get<double>(), 1.0, 0.05);
    EXPECT_EQ(record["fps"], 30.0);
    EXPECT_EQ(record["resolution"], json::array({64, 48}));
    EXPECT_GE(record["dateAdded"].get<double>(), before - 1);
    EXPECT_LE(record["dateAdded"].get<double>(), reftime::nowSinceReferenceDate() + 1);
    // The key must be absent altogether: contains() would also be true for a key holding null.
    EXPECT_FALSE(record.contains("variants"));

    // The whole record is compared, so the index entry and metadata.json may not differ in any
    // field.
    EXPECT_EQ(readJson(documents() / "library.json"), json::array({record}));
    EXPECT_EQ(readText(documents() / "lockscreen-slot-id"), kRequestSlot);
    EXPECT_EQ(readJson(documents() / "aurivex-prefs.json"),
              (json{{"userPaused", false}, {"alwaysPauseDesktop", true}, {"pauseWhenOccluded", false},
                    {"desktopOccluded", false}}));
}

TEST_F(LockScreenVideoLibraryTest, ACopyMadeAheadIsWhatIsStagedAndShowsNothingBefore) {
    // A private copy, because the test cuts the file short later and the shared clip serves the
    // other tests.
    const fs::path source = folder_ / "clip.mp4";
    fs::copy_file(StagingFixtures::shared().clip, source);
    auto facts = library::check(source, kRequestID);
    ASSERT_TRUE(facts.ok()) << facts.error().message;
    auto copy = library::copyAhead(source, documents());
    ASSERT_TRUE(copy.ok()) << copy.error().message;
    // copyAhead is given documents() yet may not create it; until staging, the extension has
    // nothing to see.
    EXPECT_FALSE(fs::exists(documents()));
    // The source changes after the copy: the staging links the copy instead of copying again.
    const std::string original = readText(source);
    // The order matters: the full text is read first, then ten bytes are left. Had the staging
    // copied the source again, video.mp4 would hold those ten bytes and differ from the text read
    // above.
    fs::resize_file(source, 10);
    // The facts found by check() are handed in along with the copy, so the shortened source does
    // not have to pass as a video a second time.
    auto slot = library::prepareChecked(source, kRequestID, *facts, &*copy, "Morning Waves", {}, documents());
    ASSERT_TRUE(slot.ok()) << slot.error().message;
    EXPECT_THAT(folderNames(slotFolder(*slot)), ElementsAre("metadata.json", "video.mp4"));
    EXPECT_EQ(readText(slotFolder(*slot) / "video.mp4"), original);
}

TEST_F(LockScreenVideoLibraryTest, RecordsTheSizeBeforeTheOrientationIsApplied) {
    auto slot = prepare(StagingFixtures::shared().rotated);
    ASSERT_TRUE(slot.ok()) << slot.error().message;
    // The stored frame is 64 by 48; applying a quarter turn first would give 48 by 64.
    EXPECT_EQ(readJson(slotFolder(*slot) / "metadata.json")["resolution"], json::array({64, 48}));
}

// One refused request. The name only labels failures; the message is compared literally, so a
// change of wording in the library has to be made here as well.
struct RefusedCase {
    const char* name;
    fs::path source;
    std::string id;
    std::string message;
};

TEST_F(LockScreenVideoLibraryTest, RefusesBadRequestsAndVideosBeforeWritingAnything) {
    const auto& f = StagingFixtures::shared();
    // The third row is wrong twice, with an empty identifier and a file that is no video, so its
    // message shows which check comes first.
    const std::vector<RefusedCase> cases = {
        {"not UUID text", f.clip, "video-1", "视频标识无效"},
        {"UUID text without hyphens", f.clip, "6f1c2b3a4d5e4f608a9b0c1d2e3f4a5b", "视频标识无效"},
        {"identifier checked before the video", f.garbage, "", "视频标识无效"},
        {"sound only", f.audioOnly, kRequestID, "该视频无法由 macOS 原生播放器播放"},
        {"not a media file", f.garbage, kRequestID, "该视频无法由 macOS 原生播放器播放"},
        {"missing file", folder_ / "nowhere.mp4", kRequestID, "该视频无法由 macOS 原生播放器播放"},
        {"length unknown", f.bare, kRequestID, "视频时长无效"},
    };
    for (const auto& c : cases) {
        auto slot = prepare(c.source, c.id);
        ASSERT_FALSE(slot.ok()) << c.name;
        EXPECT_EQ(slot.error().domain, "OrvaneWallpaper") << c.name;
        EXPECT_EQ(slot.error().code, 1) << c.name;
        EXPECT_EQ(slot.error().message, c.message) << c.name;
        // All cases share one documents() folder. If one of them writes, the later ones report it
        // as well, so the first name printed is the one to look at.
        EXPECT_FALSE(fs::exists(documents())) << c.name << ": something was written";
    }
}

// Calls the duration check directly with time values, including ones that are no finite number, so
// neither a clip nor a folder is needed.
TEST(LockScreenVideoDuration, OnlyAFiniteLengthAboveZeroIsAccepted) {
    using platform::media::MediaTime;
    const std::vector<std::pair<MediaTime, const char*>> refused = {
        {MediaTime::zero(), "zero"},
        {MediaTime(-1, 30), "negative"},
        {MediaTime::positiveInfinity(), "infinite"},
        {MediaTime::negativeInfinity(), "negative infinity"},
        {MediaTime::indefinite(), "indefinite"},
        {MediaTime::invalid(), "invalid"},
    };
    for (const auto& [time, name] : refused) {
        auto seconds = library::checkedDuration(time);
        ASSERT_FALSE(seconds.ok()) << name;
        EXPECT_EQ(seconds.error().message, "视频时长无效") << name;
    }
    // One tick of a 600-per-second scale, about 0.0017 seconds: there is no minimum length, and
    // short values are not rounded down to zero.
    auto seconds = library::checkedDuration(MediaTime(1, 600));
    ASSERT_TRUE(seconds.ok());
    EXPECT_DOUBLE_EQ(*seconds, 1.0 / 600);
}

TEST_F(LockScreenVideoLibraryTest, ADamagedIndexIsKeptAndNothingIsCopied) {
    // Both texts are valid JSON of the wrong shape: an object where an array belongs, and an array
    // whose second element is the number 3 instead of a record.
    for (const char* index : {R"({"id":"6F1C2B3A-4D5E-4F60-8A9B-0C1D2E3F4A5B"})", R"([{"id":"x"}, 3])"}) {
        writeText(documents() / "library.json", index);
        auto slot = prepare(StagingFixtures::shared().clip);
        ASSERT_FALSE(slot.ok()) << index;
        EXPECT_EQ(slot.error().message, "锁屏视频索引损坏，已保留现有视频") << index;
        // Compared as text, not as parsed JSON, so even rewriting the same content in another
        // layout would fail.
        EXPECT_EQ(readText(documents() / "library.json"), index);
        EXPECT_FALSE(fs::exists(documents() / "videos")) << index;
        EXPECT_FALSE(fs::exists(documents() / "lockscreen-slot-id")) << index;
    }
}

TEST_F(LockScreenVideoLibraryTest, AnIndexThatIsNotJsonFailsWithTheParsersDescription) {
    writeText(documents() / "library.json", "[{");
    auto slot = prepare(StagingFixtures::shared().clip);
    ASSERT_FALSE(slot.ok());
    // The wording belongs to the JSON parser, so the test only asks that there is some.
    EXPECT_NE(slot.error().message, "");
    EXPECT_FALSE(fs::exists(documents() / "videos"));
}

// The container is the sandboxed extension's: the host reads its files only as plain files,
// never through a link out of it, and never waits on a FIFO there.
TEST_F(LockScreenVideoLibraryTest, TheContainersFilesAreReadOnlyAsPlainFiles) {
    const fs::path outside = folder_ / "outside";
    writeText(outside / "slot", kOtherID);
    fs::create_directories(documents());
    // The target holds a valid UUID, so following the link would make kOtherID the slot.
    fs::create_symlink(outside / "slot", documents() / "lockscreen-slot-id");
    auto slot = prepare(StagingFixtures::shared().clip);
    ASSERT_TRUE(slot.ok()) << slot.error().message;
    EXPECT_EQ(*slot, kRequestSlot) << "a linked slot file is no slot file";
    // Staging also writes the slot file. Writing through the link would have put the request's
    // slot into this outside file.
    EXPECT_EQ(readText(outside / "slot"), kOtherID);

    // The index is well formed, so the refusal below can only come from its being a link. Unlike a
    // linked slot file, which is passed over, a linked index stops the staging.
    const std::string index = R"([{"id":")" + std::string(kOtherID) + R"("}])";
    writeText(outside / "index.json", index);
    // The successful staging above has written an index, and a symlink cannot be created over an
    // existing name.
    fs::remove(documents() / "library.json");
    fs::create_symlink(outside / "index.json", documents() / "library.json");
    EXPECT_FALSE(prepare(StagingFixtures::shared().clip).ok());
    EXPECT_EQ(readText(outside / "index.json"), index);

    fs::remove(documents() / "library.json");
    // Opening a FIFO for reading normally blocks until a writer appears. None does here, so a
    // plain blocking open would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo((documents() / "library.json").c_str(), 0600), 0);
    EXPECT_FALSE(prepare(StagingFixtures::shared().clip).ok());
}

TEST_F(LockScreenVideoLibraryTest, TheSlotOfThePreviousRunIsReused) {
    // Files found before the run and the slot that should follow. An empty optional means that the
    // file is not written at all.
    struct Case {
        const char* name;
        std::optional<std::string> slotFile;
        std::optional<std::string> index;
        std::string expected;
    };
    const std::string lower = Uuid::parse(kOtherID)->lowerText();
    // The slot file decides first, then the index, then the request. In the third row the index
    // search passes a record without an id and the id "abc" before it takes the first valid UUID.
    const std::vector<Case> cases = {
        {"slot file with a line end", lower + "\n", std::nullopt, kOtherID},
        {"slot file with spaces around it", "  " + std::string(kOtherID) + " \r\n", std::nullopt, kOtherID},
        {"slot file that is not UUID text falls back to the index", "garbage",
         R"([{"name":"no id"},{"id":"abc"},{"id":")" + std::string(kOtherID) + R"("}])", kOtherID},
        {"index of other things falls back to the request", std::nullopt, R"({"id":")" + std::string(kOtherID) + R"("})",
         kRequestSlot},
    };
    for (const auto& c : cases) {
        // Each case needs its own folder: a successful staging leaves a slot file and an index
        // that would decide the next case.
        TemporaryFolder run;
        const fs::path docs = run / "Documents";
        if (c.slotFile) writeText(docs / "lockscreen-slot-id", *c.slotFile);
        if (c.index) writeText(docs / "library.json", *c.index);
        auto slot = library::prepare(StagingFixtures::shared().clip, kRequestID, "v", {}, docs);
        if (c.index && c.index->front() == '{') {
            // The same index that the slot rule skips is refused by the staging itself.
            ASSERT_FALSE(slot.ok()) << c.name;
            continue;
        }
        ASSERT_TRUE(slot.ok()) << c.name << ": " << slot.error().message;
        EXPECT_EQ(*slot, c.expected) << c.name;
        // The file is rewritten in its normal form: the lower-case text with a line end comes back
        // in upper case without it.
        EXPECT_EQ(readText(docs / "lockscreen-slot-id"), c.expected) << c.name;
    }
}

TEST_F(LockScreenVideoLibraryTest, AReferencedSlotIsNeverOverwritten) {
    auto first = prepare(StagingFixtures::shared().clip);
    ASSERT_TRUE(first.ok());
    // Kept for comparison after the second run, which stages a different clip so that an overwrite
    // would show in the bytes.
    const std::string firstVideo = readText(slotFolder(*first) / "video.mp4");

    // The store now references the slot: the next run stages under a fresh one.
    auto second = prepare(StagingFixtures::shared().rotated, kRequestID, {*first});
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_NE(*second, *first);
    // The fresh slot is not known in advance, so only its form is checked: a valid UUID in upper
    // case.
    EXPECT_TRUE(Uuid::isValidText(*second));
    EXPECT_EQ(*second, Uuid::parse(*second)->upperText());
    EXPECT_EQ(readText(slotFolder(*first) / "video.mp4"), firstVideo);
    EXPECT_EQ(readText(documents() / "lockscreen-slot-id"), *second);
    const json index = readJson(documents() / "library.json");
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[0]["id"], *first);
    EXPECT_EQ(index[1]["id"], *second);
}

TEST_F(LockScreenVideoLibraryTest, RestagingASlotReplacesItsRecordAndKeepsTheOthersInOrder) {
    writeText(documents() / "library.json",
              R"([{"id":")" + std::string(kRequestSlot) + R"(","name":"old"},{"name":"no id"},{"id":")" + kOtherID +
                  R"(","name":"other"}])");
    writeText(documents() / "lockscreen-slot-id", kRequestSlot);
    writeText(slotFolder(kRequestSlot) / "thumbnail.jpg", "picture of the old video");
    writeText(slotFolder(kRequestSlot) / "video.mp4", "the old video");
    auto slot = prepare(StagingFixtures::shared().clip);
    ASSERT_TRUE(slot.ok()) << slot.error().message;
    EXPECT_EQ(*slot, kRequestSlot);
    const json index = readJson(documents() / "library.json");
    // Three records before, one replaced: the old record of the slot is taken out and the new one
    // appended, so the other two move up. The record without an id is kept.
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[0]["name"], "no id");
    EXPECT_EQ(index[1]["name"], "other");
    EXPECT_EQ(index[2]["name"], "Morning Waves");
    // The old video's picker thumbnail would otherwise stand for the new video.
    EXPECT_THAT(folderNames(slotFolder(*slot)), ElementsAre("metadata.json", "video.mp4"));
}

TEST_F(LockScreenVideoLibraryTest, ACopyThatCannotBeMovedIntoPlaceFailsAndLeavesNoTemporaryFile) {
    // A folder that is not empty stands where the video belongs. A file cannot be renamed onto it,
    // so the failure comes at the final move.
    fs::create_directories(slotFolder(kRequestSlot) / "video.mp4" / "occupied");
    auto slot = prepare(StagingFixtures::shared().clip);
    ASSERT_FALSE(slot.ok());
    EXPECT_EQ(slot.error().message, "无法保存锁屏视频副本");
    EXPECT_THAT(folderNames(slotFolder(kRequestSlot)), ElementsAre("video.mp4"));
    // The index is written only after the video is in place, so a failed move leaves no record
    // pointing to a missing video.
    EXPECT_FALSE(fs::exists(documents() / "library.json"));
}

TEST_F(LockScreenVideoLibraryTest, AnUnwritableLibraryFolderPassesThePlatformErrorOn) {
    writeText(documents() / "videos", "a file where the folder should be");
    auto slot = prepare(StagingFixtures::shared().clip);
    ASSERT_FALSE(slot.ok());
    // The rest of the text is the system's own, so only the name of the folder is looked for.
    EXPECT_THAT(slot.error().message, ::testing::HasSubstr("videos"));
    EXPECT_FALSE(fs::exists(documents() / "library.json"));
}

TEST_F(LockScreenVideoLibraryTest, RemovesOnlyTheFoldersOfSlotsNotKept) {
    const std::string lower = Uuid::parse(kOtherID)->lowerText();
    const std::string gone = "0A0A0A0A-0B0B-4C0C-8D0D-0E0E0E0E0E0E";
    // Four real folders: two to keep, one of them in lower case while the call names it in upper
    // case, one to remove, and "Holiday", which stays because it is no UUID.
    for (const auto& name : {std::string(kRequestSlot), lower, gone, std::string("Holiday")})
        writeText(slotFolder(name) / "video.mp4", "v");
    writeText(slotFolder("B1B2B3B4-C1C2-4D1D-8E1E-F1F2F3F4F5F6"), "a file with a UUID name");
    writeText(slotFolder(".0C0C0C0C-0B0B-4C0C-8D0D-0E0E0E0E0E0E") / "video.mp4", "hidden");
    // A link with a UUID name that is not kept. It stays, although the folder it points to is
    // removed.
    fs::create_directory_symlink(slotFolder(gone), slotFolder("D1D2D3D4-C1C2-4D1D-8E1E-F1F2F3F4F5F6"));
    writeText(documents() / "library.json",
              R"([{"id":")" + std::string(kRequestSlot) + R"("},{"name":"no id"},{"id":")" + lower + R"("},{"id":")" +
                  gone + R"("}])");

    ASSERT_TRUE(library::removeObsoleteSlots({kRequestSlot, kOtherID}, documents()).ok());
    // The lower-case folder and its record are the video the store references in upper case.
    EXPECT_THAT(folderNames(documents() / "videos"),
                ElementsAre(".0C0C0C0C-0B0B-4C0C-8D0D-0E0E0E0E0E0E", kRequestSlot, "B1B2B3B4-C1C2-4D1D-8E1E-F1F2F3F4F5F6",
                            "D1D2D3D4-C1C2-4D1D-8E1E-F1F2F3F4F5F6", "Holiday", lower));
    // The index is stricter than the folder listing: the record without an id goes too, as it
    // belongs to no kept slot. The remaining records keep their order and spelling.
    EXPECT_EQ(readJson(documents() / "library.json"), json::array({json{{"id", kRequestSlot}}, json{{"id", lower}}}));
}

TEST_F(LockScreenVideoLibraryTest, StagingRefusesAFolderThatIsALink) {
    // Where a link in the container would lead the copy: a folder outside it.
    for (const fs::path& link : {documents() / "videos", slotFolder(kRequestSlot)}) {
        SCOPED_TRACE(link.string());
        TemporaryFolder run;
        const fs::path elsewhere = run / "elsewhere";
        fs::create_directories(elsewhere);
        // Only the last part of the path may be a link. For the slot folder this makes "videos" a
        // real folder first.
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(elsewhere, link);
        auto slot = prepare(StagingFixtures::shared().clip);
        ASSERT_FALSE(slot.ok());
        EXPECT_EQ(slot.error().message, "无法保存锁屏视频副本");
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_FALSE(fs::exists(documents() / "library.json"));
        // The first pass leaves "videos" as a link, but the second needs a real folder there.
        // remove_all deletes the link itself and not what it points to.
        fs::remove_all(documents());
    }
}

TEST_F(LockScreenVideoLibraryTest, CleanUpNeverFollowsALink) {
    TemporaryFolder outside;
    writeText(outside / "keep/precious.mp4", "precious");
    writeText(outside / "single.mp4", "single");

    // A slot that goes holds links to a folder and a file outside: the links go, not their targets.
    const std::string gone = "0A0A0A0A-0B0B-4C0C-8D0D-0E0E0E0E0E0E";
    writeText(slotFolder(gone) / "video.mp4", "v");
    fs::create_directory_symlink(outside / "keep", slotFolder(gone) / "folder");
    fs::create_symlink(outside / "single.mp4", slotFolder(gone) / "video-link.mp4");
    // With an empty index, the folder has to be found by listing "videos" and not through a
    // record.
    writeText(documents() / "library.json", "[]");
    ASSERT_TRUE(library::removeObsoleteSlots({kRequestSlot}, documents()).ok());
    EXPECT_FALSE(fs::exists(slotFolder(gone)));
    EXPECT_EQ(readText(outside / "keep/precious.mp4"), "precious");
    EXPECT_EQ(readText(outside / "single.mp4"), "single");

    // "videos" that is a link is refused before anything is removed or written.
    fs::remove_all(documents() / "videos");
    // Seen through the link, this looks just like an obsolete slot, so a clean-up that followed it
    // would delete the outside folder.
    writeText(outside / gone / "video.mp4", "v");
    fs::create_directory_symlink(outside.path(), documents() / "videos");
    writeText(documents() / "library.json", R"([{"id":")" + gone + R"("}])");
    EXPECT_FALSE(library::removeObsoleteSlots({kRequestSlot}, documents()).ok());
    EXPECT_EQ(readText(outside / gone / "video.mp4"), "v");
    // The obsolete record is still there, which shows that the link is noticed before the index is
    // rewritten.
    EXPECT_EQ(readJson(documents() / "library.json"), json::array({json{{"id", gone}}}));
}

TEST_F(LockScreenVideoLibraryTest, CleanUpWithoutALibraryFolderFails) {
    // Nothing has been created at this point. A missing folder counts as an error, not as a
    // clean-up with nothing to do.
    EXPECT_FALSE(library::removeObsoleteSlots({kRequestSlot}, documents()).ok());
}

}  // namespace
}  // namespace orvane::test
