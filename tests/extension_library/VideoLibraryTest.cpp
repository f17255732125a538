/*
 * Tests a folder-backed video library by building real files under a temporary home, running a
 * scan and comparing four results: the in-memory list, the index file, the log messages and what
 * is left on disk. Most tests go through one home structure that owns the log and the library, and
 * a table of folder layouts drives the main scan test. Further tests use a clock set an hour ahead
 * to reach the paths where a scan relies on what it kept from an earlier one. Others cover the
 * record's JSON form, legacy files moving in, removal, thumbnails and the process-wide instances.
 * State is per test, except for the last one, which must set HOME before it touches the shared
 * objects.
 */
#include "AurivexExtension/VideoLibrary.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AurivexExtension/Logging.h"
#include "common/ReferenceTime.h"
#include "common/Uuid.h"
#include "common/AtomicFile.h"
#include "platform/graphics/JpegCodec.h"
#include "tests/extension_library/LogMessages.h"
#include "tests/fixtures/FramePattern.h"
#include "tests/fixtures/LibraryVideos.h"
#include "tests/fixtures/ScopedEnvironment.h"
#include "tests/fixtures/TemporaryFolder.h"
#include "tests/fixtures/TextFiles.h"

namespace orvane::ext {
namespace {

namespace fs = std::filesystem;
using testing::logMessages;
using test::readText;
using test::TemporaryFolder;
using test::writeText;

// The three ids sort as kA, kB, kC. Cases whose records share a date count on that, because ties
// are listed in folder order.
const std::string kA = "0F4C1D2E-3B4A-4C5D-8E6F-7A8B9C0D1E2F";
const std::string kB = "5D3A9B1C-7E2F-4A6B-9C8D-1E0F2A3B4C5D";
const std::string kC = "9E8D7C6B-5A4F-4E3D-8C2B-1A0F9E8D7C6B";

// A wall clock an hour ahead: every file the test writes counts as long left alone.
std::timespec anHourAhead() {
    // Starts from the library's own clock so that the result counts from the same epoch; moving
    // whole seconds leaves the nanosecond part in range.
    std::timespec later = VideoLibrary::systemWallClock();
    later.tv_sec += 3600;
    return later;
}
// The same UUID as kA in the other case. Ids are compared as text, so a lookup with this spelling
// does not find kA, and the tests never put both folders in one library.
const std::string kLowerA = "0f4c1d2e-3b4a-4c5d-8e6f-7a8b9c0d1e2f";

// A valid record text; `extra` is spliced in as further members.
std::string record(const std::string& id, const std::string& filename, double dateAdded = 100,
                   const std::string& extra = "") {
    // The name comes from the first four characters of the id, so kA gives "Clip 0F4C". The rescan
    // and index tests look for that text, so changing the pattern breaks them.
    nlohmann::json object = {{"id", id},           {"name", "Clip " + id.substr(0, 4)},
                             {"filename", filename}, {"duration", 12.5},
                             {"fps", 29.97},         {"resolution", {1920, 1080}},
                             {"dateAdded", dateAdded}};
    std::string text = object.dump();
    // A dumped object ends in its closing brace, so inserting one character before the end adds
    // members inside it: {"id":"x"} with the extra "a":1 becomes {"id":"x","a":1}. The extra text
    // brings no leading comma and is not checked, which lets a case splice in values the library
    // must reject.
    if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
    return text;
}

// A temporary home with the container's Documents folder, its log and its library.
struct LibraryHome {
    // Members are built from top to bottom and the later ones use the earlier: the paths need the
    // home, the log needs the documents path and the library needs both. They are destroyed in
    // reverse, so the library goes before its log. Reordering them would read members not yet
    // built.
    TemporaryFolder home;
    const fs::path documents =
        home.path() / "Library/Containers/com.quorlane.orvane.wallpaperhost.extension/Data/Documents";
    // Lies beside the container's tree and not in it, so a link from the library to here leads out
    // of the library.
    const fs::path outside = home.path() / "outside";
    ExtensionLog log{documents};
    // Constructing the library creates the videos folder, so cases can place a symbolic link
    // straight into it without making the folder first.
    std::unique_ptr<VideoLibrary> library = std::make_unique<VideoLibrary>(documents, log);

    fs::path videos() const { return library->videosDir(); }
    // Cases pass paths whose folders do not exist yet, so they depend on the write making the
    // missing parents.
    void file(const fs::path& path, const std::string& text = "video") const { writeText(path, text); }
    // Reads the log file afresh and returns everything logged since this home was built, so a
    // comparison with a full list also shows that nothing else was logged.
    std::vector<std::string> messages() const { return logMessages(log.logURL()); }
    // Keeps the order of the library's list, so comparing the result checks sorting as well as
    // membership.
    std::vector<std::string> listedIds() const {
        std::vector<std::string> ids;
        for (const auto& entry : library->videos()) ids.push_back(entry.id);
        return ids;
    }
    // Parsing throws on text that is not JSON, so a damaged index fails the test here and is not
    // mistaken for an empty one.
    nlohmann::json index() const { return nlohmann::json::parse(readText(library->indexURL())); }
};

// No scan has run here: the folder and the paths come from construction alone, and the list starts
// empty.
TEST(VideoLibrary, ConstructionCreatesTheVideosFolderAndNamesTheFiles) {
    LibraryHome t;
    EXPECT_TRUE(fs::is_directory(t.documents / "videos"));
    EXPECT_EQ(t.library->videosDir(), t.documents / "videos");
    EXPECT_EQ(t.library->indexURL(), t.documents / "library.json");
    EXPECT_TRUE(t.library->videos().empty());
}

// A scan that finds nothing still writes the index, as an empty array, and has nothing to log.
TEST(VideoLibrary, EmptyFolderGivesAnEmptyListAndIndex) {
    LibraryHome t;
    t.library->scan();
    EXPECT_TRUE(t.library->videos().empty());
    EXPECT_EQ(readText(t.library->indexURL()), "[]");
    EXPECT_TRUE(t.messages().empty());
}

// One folder layout and what a scan must make of it. `build` lays out the files before the scan,
// and `check` looks afterwards at what the lists cannot express.
struct ScanCase {
    const char* what;
    std::function<void(LibraryHome&)> build;
    // Expected ids in list order; the index file must hold the same ids in the same order.
    std::vector<std::string> listed;
    std::vector<std::string> logged;
    // Paths may climb with "..", as "../outside.mp4" does to reach the documents folder.
    std::vector<std::string> kept;  // relative to videos, must still exist afterwards
    std::vector<std::string> gone;  // relative to videos, must be gone afterwards
    // A case that leaves this out holds an empty function, which tests false and is skipped.
    std::function<void(LibraryHome&)> check = nullptr;
};

// Endings of the quarantine message, placed after the folder's id: this one is for a record
// rejected by its own text, the next for a path that resolves outside the library.
const std::string kS2 = ": metadata id/filename mismatch or unsafe";
const std::string kS3 = ": video path escapes library";

// Built when the program starts, from the string constants above. Within one source file such
// objects are initialised in the order they are defined, so the table has to stay below the ids
// and the message endings it copies.
const ScanCase kScanCases[] = {
    {"a lower-case UUID folder with its record is listed",
     [](LibraryHome& t) {
         // The id is listed in the spelling of its folder; it is not turned into upper case.
         t.file(t.videos() / kLowerA / "metadata.json", record(kLowerA, "clip.mp4"));
         t.file(t.videos() / kLowerA / "clip.mp4");
     },
     {kLowerA}, {}, {kLowerA + "/clip.mp4"}, {}},
    {"a folder not named like a UUID is skipped and left alone",
     [](LibraryHome& t) {
         // The record agrees with its folder and the video is there, so the folder's name is the
         // sole reason for skipping it.
         t.file(t.videos() / "holiday" / "metadata.json", record("holiday", "clip.mp4"));
         t.file(t.videos() / "holiday" / "clip.mp4");
     },
     {}, {"[VideoLibrary] Skipping non-UUID directory: holiday"}, {"holiday/clip.mp4"}, {}},
    {"plain files and hidden entries are passed over silently",
     [](LibraryHome& t) {
         t.file(t.videos() / "notes.txt", "text");
         t.file(t.videos() / kA, "a file named like a UUID");
         // With its leading dot this is no UUID either, yet no message is expected, unlike for
         // "holiday": hidden entries are passed over before the name is reported.
         t.file(t.videos() / ("." + kB) / "clip.mp4");
     },
     {}, {}, {"notes.txt", kA, "." + kB + "/clip.mp4"}, {}},
    {"a record whose id is not its folder's name is quarantined",
     [](LibraryHome& t) {
         // Apart from the id this folder is complete. Quarantine means that it is left out of the
         // list and the index while its files stay where they are.
         t.file(t.videos() / kA / "metadata.json", record(kB, "clip.mp4"));
         t.file(t.videos() / kA / "clip.mp4");
     },
     {}, {"[VideoLibrary] Quarantining " + kA + kS2}, {kA + "/metadata.json", kA + "/clip.mp4"}, {}},
    {"a record whose filename climbs out is quarantined",
     [](LibraryHome& t) {
         // From videos/kA, two steps up lead to the documents folder, where outside.mp4 does
         // exist. The record is therefore turned down for its filename, not because the video is
         // missing, which would have deleted the folder.
         t.file(t.videos() / kA / "metadata.json", record(kA, "../../outside.mp4"));
         t.file(t.videos() / kA / "clip.mp4");
         t.file(t.videos().parent_path() / "outside.mp4");
     },
     {}, {"[VideoLibrary] Quarantining " + kA + kS2}, {kA + "/metadata.json", "../outside.mp4"}, {}},
    {"a video file that links out of the library is quarantined",
     [](LibraryHome& t) {
         // The filename itself is plain here, so the name check passes and the link has to be
         // resolved to notice that the video lies elsewhere. That is why the message has the other
         // ending.
         t.file(t.outside / "secret.mp4", "not ours");
         t.file(t.videos() / kA / "metadata.json", record(kA, "clip.mp4"));
         fs::create_symlink(t.outside / "secret.mp4", t.videos() / kA / "clip.mp4");
     },
     {}, {"[VideoLibrary] Quarantining " + kA + kS3}, {kA + "/clip.mp4", kA + "/metadata.json"}, {},
     [](LibraryHome& t) { EXPECT_EQ(readText(t.outside / "secret.mp4"), "not ours"); }},
    {"a video folder that links out of the library is neither read, repaired nor deleted",
     [](LibraryHome& t) {
         // Two linked folders, one for each way a scan changes things: the first holds a broken
         // record and a video, which would invite a repair, and the second holds neither, which
         // would invite deletion.
         t.file(t.outside / "folder" / "clip.mp4", "not ours");
         t.file(t.outside / "folder" / "metadata.json", "{broken");
         fs::create_directory_symlink(t.outside / "folder", t.videos() / kA);
         t.file(t.outside / "empty" / "notes.txt", "keep me");
         fs::create_directory_symlink(t.outside / "empty", t.videos() / kB);
     },
     {},
     {"[VideoLibrary] Quarantining " + kA + kS3, "[VideoLibrary] Quarantining " + kB + kS3},
     {kA, kB}, {},
     [](LibraryHome& t) {
         // Read through the real path, so these show that the targets were untouched even though
         // the links are still in place.
         EXPECT_EQ(readText(t.outside / "folder" / "metadata.json"), "{broken");
         EXPECT_EQ(readText(t.outside / "empty" / "notes.txt"), "keep me");
     }},
    {"a record whose video is missing takes its whole folder with it",
     [](LibraryHome& t) {
         // The variant's file exists but does not stand in for the main video. As the record is
         // readable, no repair is tried either, so clip-30.mp4 is not adopted and goes with the
         // folder.
         t.file(t.videos() / kA / "metadata.json",
                record(kA, "clip.mp4", 100,
                       R"("variants":[{"filename":"clip-30.mp4","fps":30,"resolution":[1280,720]}])"));
         t.file(t.videos() / kA / "clip-30.mp4");
         t.file(t.videos() / kA / "thumbnail.jpg", "jpeg");
     },
     {}, {"[VideoLibrary] Pruning orphaned entry " + kA + ": video file missing"}, {}, {kA}},
    {"a folder without a record gets one for its video file",
     [](LibraryHome& t) {
         // The extension is in upper case and the name has a space; both must be accepted, and the
         // entry's name is the filename without its extension.
         t.file(t.videos() / kA / "Sunset Drive.MOV");
         t.file(t.videos() / kA / "thumbnail.jpg", "jpeg");
     },
     {kA}, {}, {kA + "/Sunset Drive.MOV"}, {},
     [](LibraryHome& t) {
         // The repaired record on disk and the listed entry must be equal, or the next scan would
         // list something else than this one.
         const auto written = decodeVideoEntry(readText(t.videos() / kA / "metadata.json"));
         ASSERT_TRUE(written.has_value());
         const auto listed = t.library->entry(kA);
         ASSERT_TRUE(listed.has_value());
         EXPECT_EQ(*written, *listed);
         EXPECT_EQ(listed->name, "Sunset Drive");
         EXPECT_EQ(listed->filename, "Sunset Drive.MOV");
         // The file holds plain text, and the repaired record carries zeros for duration, frame
         // rate and size.
         EXPECT_EQ(listed->duration, 0);
         EXPECT_EQ(listed->fps, 0);
         EXPECT_EQ(listed->resolution, (PixelSize{0, 0}));
         EXPECT_FALSE(listed->variants.has_value());
         // The moment of the repair is not under the test's control, so the date may differ from
         // now by up to a minute.
         EXPECT_NEAR(listed->dateAdded, reftime::nowSinceReferenceDate(), 60);
     }},
    {"unreadable records are regenerated when a video is there",
     [](LibraryHome& t) {
         // Three ways for a record to be unreadable. This one is cut after 40 characters, in the
         // middle of a key; kB has a variant whose frame rate is not a whole number; kC has a
         // number for its name.
         t.file(t.videos() / kA / "metadata.json", record(kA, "a.mp4").substr(0, 40));
         t.file(t.videos() / kA / "a.mp4");
         t.file(t.videos() / kB / "metadata.json",
                record(kB, "b.m4v", 100,
                       R"("variants":[{"filename":"b-30.m4v","fps":29.97,"resolution":[1280,720]}])"));
         t.file(t.videos() / kB / "b.m4v");
         t.file(t.videos() / kC / "metadata.json", R"({"id":")" + kC + R"(","name":7,"filename":"c.mp4"})");
         t.file(t.videos() / kC / "c.mp4");
     },
     {kA, kB, kC}, {}, {}, {},
     [](LibraryHome& t) {
         // The names a, b and c come from the video files. For kB this also shows that the old
         // record is dropped as a whole: neither its name nor its variants are salvaged.
         for (const auto& [id, name] : {std::pair{kA, "a"}, std::pair{kB, "b"}, std::pair{kC, "c"}}) {
             const auto written = decodeVideoEntry(readText(t.videos() / id / "metadata.json"));
             ASSERT_TRUE(written.has_value()) << id;
             EXPECT_EQ(written->name, name);
             EXPECT_FALSE(written->variants.has_value());
         }
     }},
    {"a folder with neither record nor video is deleted",
     [](LibraryHome& t) {
         // Neither a thumbnail nor a stray text file counts as a video, so they do not keep the
         // folder alive.
         t.file(t.videos() / kA / "thumbnail.jpg", "jpeg");
         t.file(t.videos() / kA / "notes.txt", "text");
     },
     {}, {"[VideoLibrary] Pruning empty directory " + kA + ": no video file found"}, {}, {kA}},
    {"a repair writes its record in the folder, not through a link",
     [](LibraryHome& t) {
         // The link's target can be read but is no record, which triggers a repair. Opening
         // metadata.json for writing would follow the link and overwrite the target.
         t.file(t.outside / "record.json", "not a record");
         fs::create_directories(t.videos() / kA);
         fs::create_symlink(t.outside / "record.json", t.videos() / kA / "metadata.json");
         t.file(t.videos() / kA / "clip.mp4");
     },
     {kA}, {}, {}, {},
     [](LibraryHome& t) {
         EXPECT_EQ(readText(t.outside / "record.json"), "not a record");
         // The link itself must have given way to a file of its own.
         EXPECT_FALSE(fs::is_symlink(t.videos() / kA / "metadata.json"));
         EXPECT_TRUE(decodeVideoEntry(readText(t.videos() / kA / "metadata.json")).has_value());
     }},
    {"a repair replaces a record hard-linked to a file outside instead of writing through it",
     [](LibraryHome& t) {
         // A hard link is a second name for the same file and resolves to a path inside the
         // library, so path checks cannot notice it. Writing in place would change notes.txt too,
         // so the record has to be a new file.
         t.file(t.outside / "notes.txt", "not a record");
         fs::create_directories(t.videos() / kA);
         fs::create_hard_link(t.outside / "notes.txt", t.videos() / kA / "metadata.json");
         t.file(t.videos() / kA / "clip.mp4");
     },
     {kA}, {}, {}, {},
     [](LibraryHome& t) {
         EXPECT_EQ(readText(t.outside / "notes.txt"), "not a record");
         // A count of one means that metadata.json no longer shares its file with notes.txt.
         EXPECT_EQ(fs::hard_link_count(t.videos() / kA / "metadata.json"), 1u);
         EXPECT_TRUE(decodeVideoEntry(readText(t.videos() / kA / "metadata.json")).has_value());
     }},
    {"records that are a device, a FIFO or far too large are unreadable, and the scan goes on",
     [](LibraryHome& t) {
         // Reading /dev/zero never reaches an end, and opening a FIFO to read normally waits for a
         // writer, so a reader that did not look at the file's kind first would hang the scan.
         fs::create_directories(t.videos() / kA);
         fs::create_symlink("/dev/zero", t.videos() / kA / "metadata.json");
         t.file(t.videos() / kA / "clip.mp4");
         fs::create_directories(t.videos() / kB);
         ASSERT_EQ(::mkfifo((t.videos() / kB / "metadata.json").c_str(), 0600), 0);
         t.file(t.videos() / kB / "clip.mp4");
         // This record is valid JSON with one unknown key, which is otherwise allowed, so its size
         // of over 70000 bytes is all that makes it unreadable.
         t.file(t.videos() / kC / "metadata.json", record(kC, "clip.mp4", 100, "\"notes\":\"" + std::string(70000, 'x') + "\""));
         t.file(t.videos() / kC / "clip.mp4");
     },
     {kA, kB, kC}, {}, {kB + "/metadata.json"}, {},
     [](LibraryHome& t) {
         EXPECT_TRUE(decodeVideoEntry(readText(t.videos() / kA / "metadata.json")).has_value());
         // The entry is still listed from the folder's video, although its record could not be
         // stored.
         EXPECT_TRUE(fs::is_fifo(t.videos() / kB / "metadata.json")) << "no file, so nothing is written";
         // Had the record been read, the name would be "Clip 9E8D".
         EXPECT_EQ(t.library->entry(kC)->name, "clip") << "regenerated, not read";
     }},
    {"a repair never adopts a video that links out of the library",
     [](LibraryHome& t) {
         // With a record naming this link the folder would be quarantined. Without one the scan
         // looks for a video to adopt, does not count the link as one and deletes the folder as
         // empty; the deletion takes the link and not its target.
         t.file(t.outside / "secret.mp4", "not ours");
         fs::create_directories(t.videos() / kA);
         fs::create_symlink(t.outside / "secret.mp4", t.videos() / kA / "clip.mp4");
     },
     {}, {"[VideoLibrary] Pruning empty directory " + kA + ": no video file found"}, {}, {kA},
     [](LibraryHome& t) { EXPECT_EQ(readText(t.outside / "secret.mp4"), "not ours"); }},
    {"unsafe variants, by name or by link, are dropped from the listed record only",
     [](LibraryHome& t) {
         // One acceptable and one climbing variant, so the list keeps the first. No clip-30.mp4 is
         // written for this folder, which shows that a variant is not dropped merely because its
         // file is missing.
         t.file(t.videos() / kA / "metadata.json",
                record(kA, "clip.mp4", 100,
                       R"("variants":[{"filename":"clip-30.mp4","fps":30,"resolution":[1280,720]},)"
                       R"({"filename":"../../x.mp4","fps":15,"resolution":[640,360]}])"));
         t.file(t.videos() / kA / "clip.mp4");
         // Both names are turned down: ".." is a folder step, and the second decodes to a\b.mp4,
         // with a backslash. The rising dates 100, 200 and 300 fix the list order.
         t.file(t.videos() / kB / "metadata.json",
                record(kB, "clip.mp4", 200,
                       R"("variants":[{"filename":"..","fps":30,"resolution":[1280,720]},)"
                       R"({"filename":"a\\b.mp4","fps":15,"resolution":[640,360]}])"));
         t.file(t.videos() / kB / "clip.mp4");
         t.file(t.outside / "secret.mp4", "not ours");
         // The variant's name is acceptable here, but its file links out of the library.
         t.file(t.videos() / kC / "metadata.json",
                record(kC, "clip.mp4", 300,
                       R"("variants":[{"filename":"clip-30.mp4","fps":30,"resolution":[1280,720]}])"));
         t.file(t.videos() / kC / "clip.mp4");
         fs::create_symlink(t.outside / "secret.mp4", t.videos() / kC / "clip-30.mp4");
     },
     {kA, kB, kC},
     {"[VideoLibrary] Dropped 1 unsafe variant(s) from " + kA, "[VideoLibrary] Dropped 2 unsafe variant(s) from " + kB,
      "[VideoLibrary] Dropped 1 unsafe variant(s) from " + kC},
     {}, {},
     [](LibraryHome& t) {
         const auto a = t.library->entry(kA);
         ASSERT_TRUE(a && a->variants);
         EXPECT_EQ(*a->variants, (std::vector<VideoVariant>{{"clip-30.mp4", 30, {1280, 720}}}));
         const auto b = t.library->entry(kB);
         ASSERT_TRUE(b);
         // When the last variant is dropped the member becomes absent, not an empty list.
         EXPECT_FALSE(b->variants.has_value());
         EXPECT_FALSE(t.library->entry(kC)->variants.has_value());
         // The record keeps both variants, as dropping is not a repair, while the index is written
         // from the list and shows one.
         const auto onDisk = decodeVideoEntry(readText(t.videos() / kA / "metadata.json"));
         ASSERT_TRUE(onDisk && onDisk->variants);
         EXPECT_EQ(onDisk->variants->size(), 2u);
         EXPECT_EQ(t.index()[0].at("variants").size(), 1u);
     }},
    {"any key order, unknown keys, null or empty variants are all readable",
     [](LibraryHome& t) {
         // The third resolution number and the unknown codec key are ignored, and null variants
         // count as absent.
         t.file(t.videos() / kA / "metadata.json",
                R"({"dateAdded":5,"codec":"hevc","resolution":[3840,2160,1],"fps":60,"filename":"a.mp4",)"
                R"("variants":null,"duration":3,"name":"Reordered","id":")" + kA + R"("})");
         t.file(t.videos() / kA / "a.mp4");
         t.file(t.videos() / kB / "metadata.json", record(kB, "b.mp4", 6, R"("variants":[])"));
         t.file(t.videos() / kB / "b.mp4");
     },
     {kA, kB}, {}, {}, {},
     [](LibraryHome& t) {
         const auto a = t.library->entry(kA);
         ASSERT_TRUE(a);
         EXPECT_EQ(a->name, "Reordered");
         EXPECT_EQ(a->resolution, (PixelSize{3840, 2160}));
         EXPECT_FALSE(a->variants.has_value());
         // An empty array is kept apart from null: the variants are present and hold nothing.
         const auto b = t.library->entry(kB);
         ASSERT_TRUE(b && b->variants);
         EXPECT_TRUE(b->variants->empty());
     }},
    {"a video may be a folder",
     [](LibraryHome& t) {
         // The path only has to exist; a folder in place of the video is neither pruned nor
         // quarantined.
         t.file(t.videos() / kA / "metadata.json", record(kA, "bundle.mov"));
         fs::create_directories(t.videos() / kA / "bundle.mov");
     },
     {kA}, {}, {kA + "/bundle.mov"}, {}},
};

TEST(VideoLibrary, ScanListsRepairsPrunesOrQuarantinesEachFolder) {
    for (const auto& c : kScanCases) {
        SCOPED_TRACE(c.what);
        // A new home per case, so files, list and log cannot carry over from the case before.
        LibraryHome t;
        c.build(t);
        t.library->scan();
        EXPECT_EQ(t.listedIds(), c.listed);
        EXPECT_EQ(t.messages(), c.logged);
        // Uses the status of the link itself, because a plain existence check follows links and
        // would answer for the target instead.
        for (const auto& path : c.kept) EXPECT_TRUE(fs::exists(fs::symlink_status(t.videos() / path))) << path;
        for (const auto& path : c.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(t.videos() / path))) << path;
        // The index is compared with the same expected ids, so the file and the memory cannot
        // drift apart.
        std::vector<std::string> indexIds;
        for (const auto& element : t.index()) indexIds.push_back(element.at("id"));
        EXPECT_EQ(indexIds, c.listed);
        // An ASSERT that fails inside a case's function returns from that function alone, so the
        // remaining cases still run.
        if (c.check) c.check(t);
    }
}

TEST(VideoLibrary, ListIsOrderedByDateAddedKeepingTiesInFolderOrder) {
    LibraryHome t;
    // Written in the order B, C, A so that creation order cannot explain the result. A and C tie
    // at 100 and follow folder order, and B comes last with 300.
    t.file(t.videos() / kB / "metadata.json", record(kB, "b.mp4", 300));
    t.file(t.videos() / kB / "b.mp4");
    t.file(t.videos() / kC / "metadata.json", record(kC, "c.mp4", 100));
    t.file(t.videos() / kC / "c.mp4");
    t.file(t.videos() / kA / "metadata.json", record(kA, "a.mp4", 100));
    t.file(t.videos() / kA / "a.mp4");
    t.library->scan();
    EXPECT_EQ(t.listedIds(), (std::vector<std::string>{kA, kC, kB}));
    ASSERT_EQ(t.index().size(), 3u);
    EXPECT_EQ(VideoEntry::fromJson(t.index()[2]), t.library->entry(kB));
    // The lookup compares the id's text exactly, so the lower-case spelling of a listed id finds
    // nothing.
    EXPECT_FALSE(t.library->entry(kLowerA).has_value());
}

// Records kept from one scan to the next stand only while their files stay the same; the
// clock is an hour ahead, so every record counts as settled and is kept.
TEST(VideoLibrary, ARescanReadsAgainEveryRecordWhoseFileChanged) {
    TemporaryFolder home;
    const fs::path documents = home / "Documents";
    ExtensionLog log{documents};
    VideoLibrary library(documents, log, anHourAhead);
    // An id that is not listed gives the name of a default entry, so a missing video shows up as a
    // failed comparison and not as access to an empty optional.
    const auto name = [&](const std::string& id) { return library.entry(id).value_or(VideoEntry{}).name; };
    for (const auto& id : {kA, kB, kC}) {
        writeText(library.videosDir() / id / "metadata.json", record(id, "v.mp4"));
        writeText(library.videosDir() / id / "v.mp4", "video");
    }
    library.scan();
    // The first scan reads the records and the second can use what was kept, so the changes below
    // meet a library that already holds them.
    library.scan();
    ASSERT_EQ(name(kA), "Clip 0F4C");

    // Rewritten in place with another length; replaced by a new file of the same length;
    // broken in place: each is read again.
    nlohmann::json changed = nlohmann::json::parse(record(kA, "v.mp4"));
    changed["name"] = "Harbour at dusk";
    writeText(library.videosDir() / kA / "metadata.json", changed.dump());
    changed = nlohmann::json::parse(record(kB, "v.mp4"));
    changed["name"] = "Dune";
    ASSERT_TRUE(writeFileAtomically(library.videosDir() / kB / "metadata.json", std::string_view(changed.dump())));
    // Cut off after its first key. The scan must give up the kept record too and build one from
    // v.mp4, which yields the name "v".
    writeText(library.videosDir() / kC / "metadata.json", "{\"id\":");
    library.scan();
    EXPECT_EQ(name(kA), "Harbour at dusk");
    EXPECT_EQ(name(kB), "Dune");
    EXPECT_EQ(name(kC), "v") << "a record that no longer reads is made anew";
    // A video file that went is missed even while its record stays the same.
    fs::remove(library.videosDir() / kB / "v.mp4");
    // The record file is untouched, so a scan that trusted it alone would go on listing kB. The
    // video is looked for again, and its absence removes the whole folder.
    library.scan();
    EXPECT_FALSE(library.entry(kB));
    EXPECT_FALSE(fs::exists(library.videosDir() / kB));
}

TEST(VideoLibrary, AScanLeavesAnIndexThatHoldsItsBytesAndRewritesAnyOther) {
    LibraryHome t;
    t.file(t.videos() / kA / "metadata.json", record(kA, "a.mp4"));
    t.file(t.videos() / kA / "a.mp4");
    t.library->scan();
    // Identifies the index by its inode number, which changes when another file is put in its
    // place; zero stands for a failed lookup.
    const auto inode = [&] {
        struct stat status {};
        return ::stat(t.library->indexURL().c_str(), &status) == 0 ? status.st_ino : 0;
    };
    const auto written = inode();
    const std::string text = readText(t.library->indexURL());
    t.library->scan();
    EXPECT_EQ(inode(), written) << "the same bytes are not written again";

    writeText(t.library->indexURL(), "[]");
    t.library->scan();
    EXPECT_EQ(readText(t.library->indexURL()), text);
    // Removal rewrites the index at once, without waiting for a scan.
    t.library->removeVideo(kA);
    EXPECT_EQ(readText(t.library->indexURL()), "[]");
    // The old text names kA, whose folder is gone. The index is output: the scan does not take
    // entries from it but puts the empty list back.
    writeText(t.library->indexURL(), text);
    t.library->scan();
    EXPECT_EQ(readText(t.library->indexURL()), "[]") << "an index someone else wrote is replaced";
}

// An index left alone since a scan found it holding the right bytes is known by its file from
// then on; the clock is an hour ahead, so it counts as left alone at once.
TEST(VideoLibrary, AnIndexKnownByItsFileIsStillRewrittenOnceItChanges) {
    TemporaryFolder home;
    const fs::path documents = home / "Documents";
    ExtensionLog log{documents};
    VideoLibrary library(documents, log, anHourAhead);
    writeText(library.videosDir() / kA / "metadata.json", record(kA, "a.mp4"));
    writeText(library.videosDir() / kA / "a.mp4", "video");
    library.scan();
    // The first scan writes the index and the second finds it holding the right bytes, after which
    // the library goes by the file's identity instead of its contents.
    library.scan();
    const std::string text = readText(library.indexURL());

    // Rewritten in place with another length; replaced by a new file of the same length.
    std::string other = text;
    // Four characters give way to thirteen, so the file grows by nine bytes and its length alone
    // gives the change away.
    other.replace(other.find("Clip"), 4, "A longer clip");
    writeText(library.indexURL(), other);
    library.scan();
    EXPECT_EQ(readText(library.indexURL()), text);
    // Lets the library come to know the index it has just rewritten, so that the next change is
    // again tested against a known file.
    library.scan();
    other = text;
    // Four characters for four: the length stays the same, so something other than the size has to
    // reveal the change.
    other.replace(other.find("Clip"), 4, "Clap");
    ASSERT_TRUE(writeFileAtomically(library.indexURL(), std::string_view(other)));
    library.scan();
    EXPECT_EQ(readText(library.indexURL()), text);
}

TEST(VideoLibrary, VerboseScanReportsTheCount) {
    TemporaryFolder home;
    // The marker file is in place before the log is constructed on the same folder. Without it a
    // scan reports no count, as the empty-folder test shows by expecting no messages.
    writeText(home.path() / "VERBOSE_LOG", "");
    ExtensionLog log(home.path());
    VideoLibrary library(home.path(), log);
    // No record is written: the repaired entry counts as scanned, and the repair adds no message
    // of its own.
    writeText(library.videosDir() / kA / "clip.mp4", "video");
    library.scan();
    EXPECT_EQ(logMessages(log.logURL()), std::vector<std::string>{"[VideoLibrary] Scanned: 1 video(s)"});
}

TEST(VideoRecord, DecodingIsAllOrNothing) {
    const std::string id = R"("id":")" + kA + R"(")";
    // Ends in a comma, so a resolution or another member must follow it directly.
    const std::string base = id + R"(,"name":"N","filename":"f.mp4","duration":1.5,"fps":30,)";
    const std::string date = R"("dateAdded":787104000.25)";
    const std::string size = R"("resolution":[1920,1080])";
    // Begins with a comma, so it goes after a complete member. The frame rate is passed as JSON
    // text, which allows a quoted "30", and an empty second argument leaves out the variant's
    // resolution.
    const auto variant = [](const std::string& fps, const std::string& more = R"(,"resolution":[640,360])") {
        return R"(,"variants":[{"filename":"v.mp4","fps":)" + fps + more + "}]";
    };
    struct Case {
        std::string text;
        bool readable;
    };
    // The readable texts come first. A variant's rate may be written 30 or 30.0 but not 29.97,
    // while the entry's own rate may be fractional. A resolution needs two numbers and ignores a
    // third. Null is accepted for the variants but not for the name, and true is not taken as a
    // number. A single bad member makes the whole record unreadable.
    const Case cases[] = {
        {"{" + base + size + "," + date + "}", true},
        {"{" + base + size + "," + date + R"(,"extra":{"nested":[1,2]})" + "}", true},
        {"{" + base + R"("resolution":[1920,1080,7],)" + date + "}", true},
        {"{" + base + size + "," + date + variant("30") + "}", true},
        {"{" + base + size + "," + date + variant("30.0") + "}", true},
        {"{" + base + size + "," + date + R"(,"variants":null})", true},
        {"{" + base + size + "," + date + R"(,"variants":[]})", true},
        {"{" + base + size + "," + date + variant("29.97") + "}", false},
        {"{" + base + size + "," + date + variant("\"30\"") + "}", false},
        {"{" + base + size + "," + date + variant("30", "") + "}", false},
        {"{" + base + size + "," + date + R"(,"variants":{"filename":"v.mp4"}})", false},
        {"{" + base + size + "," + date + R"(,"variants":[7]})", false},
        {"{" + base + size + "}", false},
        {"{" + base + size + R"(,"dateAdded":"2025-12-09T10:00:00Z"})", false},
        {"{" + base + R"("resolution":[1920],)" + date + "}", false},
        {"{" + base + R"("resolution":[1920,"1080"],)" + date + "}", false},
        {"{" + base + R"("resolution":{"width":1920,"height":1080},)" + date + "}", false},
        {"{" + id + R"(,"name":"N","filename":"f.mp4","duration":true,"fps":30,)" + size + "," + date + "}", false},
        {"{" + id + R"(,"name":null,"filename":"f.mp4","duration":1,"fps":30,)" + size + "," + date + "}", false},
        {"{" + id + R"(,"name":"N","duration":1,"fps":30,)" + size + "," + date + "}", false},
        {"[{" + base + size + "," + date + "}]", false},
        {"{" + base + size + "," + date, false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeVideoEntry(c.text).has_value(), c.readable) << c.text;

    const auto entry = decodeVideoEntry("{" + base + R"("resolution":[1920,1080,7],)" + date + variant("30.0") + "}");
    ASSERT_TRUE(entry.has_value());
    // Members are given in declaration order. The rate 30.0 arrives as the whole number 30, and
    // the third resolution number is gone.
    EXPECT_EQ(*entry, (VideoEntry{kA, "N", "f.mp4", 1.5, 30, {1920, 1080}, 787104000.25,
                                  std::vector<VideoVariant>{{"v.mp4", 30, {640, 360}}}}));
}

TEST(VideoRecord, EncodingIsCompactWithWholeNumbersAndRoundTrips) {
    // The name carries a slash, an arrow in UTF-8 and quotation marks, three things an encoder may
    // treat differently; the duration of zero checks that whole numbers get no decimal part.
    const VideoEntry entry{kA, "Dawn / Dusk \xE2\x86\x92 \"quoted\"", "dawn.mp4", 0, 29.97, {1920, 1080}, 787104000.5,
                           std::vector<VideoVariant>{{"dawn-30.mp4", 30, {1280, 720}}}};
    const auto text = encodeVideoEntry(entry);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find_first_of(" \n"), text->find(' '));  // only the spaces inside the name
    // Pieces are searched one by one, so the test does not fix the order of the keys. The last
    // shows that a slash is written with a backslash before it.
    for (const char* piece : {R"("duration":0)", R"("fps":29.97)", R"("resolution":[1920,1080])",
                              R"("dateAdded":787104000.5)", R"("fps":30)", R"("resolution":[1280,720])",
                              R"("name":"Dawn \/ Dusk )"}) {
        EXPECT_NE(text->find(piece), std::string::npos) << piece << " in " << *text;
    }
    // Decoding must undo the escapes and give back an equal entry.
    EXPECT_EQ(decodeVideoEntry(*text), entry);

    VideoEntry plain = entry;
    plain.variants.reset();
    // Absent variants leave out the key altogether; they are not written as null.
    EXPECT_EQ(encodeVideoEntry(plain)->find("variants"), std::string::npos);
    EXPECT_EQ(encodeVideoList({}), "[]");
    // The list is the encoded entries joined by commas in brackets, in the order given and without
    // added white space.
    EXPECT_EQ(encodeVideoList({plain, entry}), "[" + *encodeVideoEntry(plain) + "," + *text + "]");
}

TEST(VideoLibrary, LegacyVideosMoveInOnePerScan) {
    LibraryHome t;
    t.file(t.documents / "wallpaper.m4v", "m4v");
    t.file(t.documents / "wallpaper.mov", "mov");

    // Both legacy files are waiting, but one scan moves just one of them, the .mov before the
    // .m4v.
    t.library->scan();
    ASSERT_EQ(t.library->videos().size(), 1u);
    const VideoEntry first = t.library->videos()[0];
    EXPECT_TRUE(Uuid::isValidText(first.id));
    // Parsing the id and printing it in upper case changes nothing, so new folders get upper-case
    // names.
    EXPECT_EQ(first.id, Uuid::parse(first.id)->upperText());
    // A moved video is named "Wallpaper" with a capital, whereas a repaired folder would take the
    // file's own name, "wallpaper".
    EXPECT_EQ(first.name, "Wallpaper");
    EXPECT_EQ(first.filename, "wallpaper.mov");
    EXPECT_EQ(first.duration, 0);
    EXPECT_EQ(first.fps, 0);
    EXPECT_EQ(first.resolution, (PixelSize{0, 0}));
    EXPECT_FALSE(first.variants.has_value());
    EXPECT_NEAR(first.dateAdded, reftime::nowSinceReferenceDate(), 60);
    EXPECT_FALSE(fs::exists(t.documents / "wallpaper.mov"));
    EXPECT_TRUE(fs::exists(t.documents / "wallpaper.m4v"));
    // The file keeps its name and contents in the new folder, and the record beside it decodes to
    // the listed entry.
    EXPECT_EQ(readText(t.videos() / first.id / "wallpaper.mov"), "mov");
    EXPECT_EQ(decodeVideoEntry(readText(t.videos() / first.id / "metadata.json")), first);

    t.library->scan();
    ASSERT_EQ(t.library->videos().size(), 2u);
    // Moved in by the later scan, it has the later date and so comes second.
    const VideoEntry second = t.library->videos()[1];
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(second.name, "Wallpaper");
    EXPECT_EQ(second.filename, "wallpaper.m4v");
    EXPECT_FALSE(fs::exists(t.documents / "wallpaper.m4v"));
    EXPECT_EQ(t.messages(), (std::vector<std::string>{"[VideoLibrary] Migrated legacy wallpaper.mov \xE2\x86\x92 " + first.id,
                                                      "[VideoLibrary] Migrated legacy wallpaper.m4v \xE2\x86\x92 " + second.id}));
}

TEST(VideoLibrary, LegacyMp4IsTakenFirst) {
    LibraryHome t;
    // The .mp4 is created last, so the choice does not follow age. With the test above, the order
    // is .mp4, .mov, .m4v.
    for (const char* name : {"wallpaper.mov", "wallpaper.m4v", "wallpaper.mp4"}) t.file(t.documents / name);
    t.library->scan();
    ASSERT_EQ(t.library->videos().size(), 1u);
    EXPECT_EQ(t.library->videos()[0].filename, "wallpaper.mp4");
}

TEST(VideoLibrary, FailedMigrationLeavesTheLegacyFileForTheNextScan) {
    LibraryHome t;
    // With a plain file at the folder's path, no folder can be created below it, so the move has
    // to fail.
    fs::remove_all(t.videos());
    t.file(t.videos(), "a file where the videos folder belongs");
    t.file(t.documents / "wallpaper.mp4", "legacy");
    t.library->scan();
    const auto logged = t.messages();
    ASSERT_EQ(logged.size(), 1u);
    // Compares the beginning alone, as the rest of the message gives the cause of the failure.
    EXPECT_TRUE(logged[0].starts_with("[VideoLibrary] Migration failed: ")) << logged[0];
    EXPECT_EQ(readText(t.documents / "wallpaper.mp4"), "legacy");
    EXPECT_TRUE(t.library->videos().empty());
    // A failed move does not end the scan: the empty index is still written.
    EXPECT_EQ(readText(t.library->indexURL()), "[]");
}

TEST(VideoLibrary, RemovalDeletesTheFolderAndRewritesTheIndex) {
    LibraryHome t;
    // One id is in lower case, so removal is shown to take either spelling.
    for (const auto& id : {kLowerA, kB}) {
        t.file(t.videos() / id / "metadata.json", record(id, "clip.mp4"));
        t.file(t.videos() / id / "clip.mp4");
        t.file(t.videos() / id / "thumbnail.jpg");
    }
    t.library->scan();
    ASSERT_EQ(t.library->videos().size(), 2u);

    t.library->removeVideo(kLowerA);
    EXPECT_FALSE(fs::exists(t.videos() / kLowerA));
    EXPECT_TRUE(fs::exists(t.videos() / kB / "clip.mp4"));
    // The list and the index follow the removal at once, with no scan in between.
    EXPECT_EQ(t.listedIds(), std::vector<std::string>{kB});
    ASSERT_EQ(t.index().size(), 1u);
    EXPECT_EQ(t.index()[0].at("id"), kB);

    // An id the list does not know still rewrites the index.
    fs::remove(t.library->indexURL());
    // kC is well formed but has no folder. Removal logs it like any other and writes the index
    // that was just deleted, with the one remaining entry.
    t.library->removeVideo(kC);
    EXPECT_EQ(t.index().size(), 1u);
    EXPECT_EQ(t.messages(), (std::vector<std::string>{"[VideoLibrary] Removed: " + kLowerA, "[VideoLibrary] Removed: " + kC}));
}

TEST(VideoLibrary, RemovalRefusesAnythingButALibraryFolder) {
    LibraryHome t;
    // Sits directly in the documents folder, where "../victim" leads from the videos folder.
    t.file(t.documents / "victim" / "keep.txt", "keep");
    t.file(t.videos() / kA / "metadata.json", record(kA, "clip.mp4"));
    t.file(t.videos() / kA / "clip.mp4");
    t.file(t.outside / "folder" / "keep.txt", "keep");
    // A well-formed id whose folder is a link to the outside; the scan quarantines it but leaves
    // the link in place.
    fs::create_directory_symlink(t.outside / "folder", t.videos() / kB);
    t.library->scan();

    // Joined to the videos path, "" and "." would mean the videos folder itself, ".." the
    // documents folder, and an id followed by "/.." the videos folder again. A leading slash makes
    // the path absolute, which replaces the base when paths are joined. The shortened id lacks one
    // character, and kB has the right form but is a link.
    const std::string unsafe[] = {"../victim", "..", ".", "", "/", "victim", kA + "/..", "../" + kA,
                                  kA + "/../../victim", "/" + kA, kA.substr(0, 35), kB};
    for (const auto& id : unsafe) {
        t.library->removeVideo(id);
        // Looks at the last message, because the scan has already logged the quarantine of kB and
        // earlier rounds have added theirs.
        EXPECT_EQ(t.messages().back(), "[VideoLibrary] Refusing to remove unsafe id: " + id) << id;
    }
    EXPECT_EQ(readText(t.documents / "victim" / "keep.txt"), "keep");
    EXPECT_EQ(readText(t.outside / "folder" / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(t.videos() / kB));
    EXPECT_TRUE(fs::exists(t.videos() / kA / "clip.mp4"));
    EXPECT_EQ(t.listedIds(), std::vector<std::string>{kA});
}

// Thumbnails: a library of real clips, each in its own folder with its record.
struct ThumbnailCase {
    // Serves as the video's name too, by which the test finds its case again, so names must differ
    // between cases.
    const char* name;
    // The size of the frames as stored, before any turning.
    platform::graphics::PixelSize clip;
    int rotationDegrees;
    platform::graphics::PixelSize expected;
    // How the drawn frame appears in the thumbnail: turned as a player shows the video.
    platform::graphics::ImageOrientation shown;
};

platform::graphics::Image jpegImage(const fs::path& file) {
    const auto bytes = readFile(file);
    // An unreadable file and one that is no JPEG both give an empty image, so callers see the
    // failure as a wrong size.
    if (!bytes) return {};
    auto image = platform::graphics::JpegCodec::decode(*bytes);
    return image ? std::move(image).value() : platform::graphics::Image{};
}

platform::graphics::PixelSize jpegSize(const fs::path& file) { return jpegImage(file).size(); }

TEST(VideoLibrary, ThumbnailsShowTheFirstFrameTurnedAndFittedIn480By270) {
    const std::vector<ThumbnailCase> cases = {
        {"landscape", {960, 540}, 0, {480, 270}, platform::graphics::ImageOrientation::up},
        {"portrait, recorded turned", {960, 540}, 90, {152, 270}, platform::graphics::ImageOrientation::right},
        {"small", {64, 48}, 0, {64, 48}, platform::graphics::ImageOrientation::up},
    };
    LibraryHome t;
    for (const auto& c : cases) {
        // The ids are random and the dates equal, so the list order varies from run to run;
        // entries are therefore matched to their cases by name.
        const std::string id = Uuid::random().upperText();
        test::LibraryVideo video(id, c.name, 100);
        video.clip.size = c.clip;
        video.clip.rotationDegrees = c.rotationDegrees;
        video.clip.frameCount = 3;
        // Numbering starts at 7 over three frames, so reading a 7 from the picture tells the first
        // frame from the later ones.
        video.clip.firstFrameNumber = 7;
        test::writeLibraryVideo(t.videos(), video);
    }
    t.library->scan();
    ASSERT_EQ(t.library->videos().size(), cases.size());
    for (const VideoEntry& entry : t.library->videos()) {
        const auto& c = *std::find_if(cases.begin(), cases.end(), [&](const auto& k) { return entry.name == k.name; });
        const auto thumbnail = t.library->generateThumbnail(entry);
        ASSERT_EQ(thumbnail, t.videos() / entry.id / "thumbnail.jpg") << c.name;
        const auto picture = jpegImage(*thumbnail);
        EXPECT_EQ(picture.size(), c.expected) << c.name;
        if (c.expected.height < 100) continue;  // too small for the pattern's corner markers
        EXPECT_EQ(test::FramePattern::readOrientation(picture), c.shown) << c.name;
        // The number is read from upright pictures alone; for the turned one the orientation is
        // what counts.
        if (c.shown == platform::graphics::ImageOrientation::up) {
            EXPECT_EQ(test::FramePattern::readFrameNumber(picture), 7) << c.name << ": the first frame";
        }
    }
}

TEST(VideoLibrary, AThumbnailIsMadeOnceAndAgainWhenTheVideoChanges) {
    LibraryHome t;
    test::LibraryVideo video(kA, "Harbour", 100);
    video.clip.frameCount = 2;
    test::writeLibraryVideo(t.videos(), video);
    t.library->scan();
    const VideoEntry entry = t.library->videos().at(0);
    const fs::path thumbnail = t.videos() / kA / "thumbnail.jpg";
    ASSERT_EQ(t.library->generateThumbnail(entry), thumbnail);

    // A thumbnail newer than its video is served as it is, whatever it holds.
    writeText(thumbnail, "not looked at");
    // The text is no JPEG, so finding it unchanged shows that the existing file was neither
    // decoded nor made again.
    EXPECT_EQ(t.library->generateThumbnail(entry), thumbnail);
    EXPECT_EQ(readText(thumbnail), "not looked at");

    // One older than the video's last change is made again from the video.
    fs::last_write_time(thumbnail, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The thumbnail now dates from an hour before the video, which was written moments ago. The
    // video itself has not changed: the comparison of the two times decides.
    EXPECT_EQ(t.library->generateThumbnail(entry), thumbnail);
    // A clip of 64 by 64 fits in the box unscaled; the text left in the file before would have
    // given an empty image.
    EXPECT_EQ(jpegSize(thumbnail), (platform::graphics::PixelSize{64, 64}));

    // Deleting it makes the next request make it again.
    fs::remove(thumbnail);
    EXPECT_EQ(t.library->generateThumbnail(entry), thumbnail);
    EXPECT_TRUE(fs::is_regular_file(thumbnail));
}

TEST(VideoLibrary, AVideoThatCannotBeDecodedHasNoThumbnail) {
    LibraryHome t;
    test::writeLibraryVideo(t.videos(), test::LibraryVideo(kB, "Broken", 100, /*canDecode=*/false));
    // The scan does not decode videos, so a broken one is listed all the same and the failure
    // appears when a thumbnail is asked for.
    t.library->scan();
    const VideoEntry entry = t.library->videos().at(0);
    EXPECT_EQ(t.library->generateThumbnail(entry), std::nullopt);
    // A failed attempt leaves no file behind that a later request could serve.
    EXPECT_FALSE(fs::exists(t.videos() / kB / "thumbnail.jpg"));
    ASSERT_FALSE(t.messages().empty());
    EXPECT_TRUE(t.messages().back().starts_with("[VideoLibrary] Thumbnail failed for " + kB + ": ")) << t.messages().back();
}

// The process-wide instances live in the container's Documents folder under HOME; this test
// points HOME at a temporary folder before their first use.
TEST(SharedInstances, LiveInTheContainersDocumentsFolder) {
    TemporaryFolder home;
    // Has to be a named variable: an unnamed one would end with its own statement, before the
    // shared objects are first used.
    const test::ScopedEnvironment setting("HOME", home.path().c_str());
    const fs::path documents =
        home.path() / "Library/Containers/com.quorlane.orvane.wallpaperhost.extension/Data/Documents";

    extensionLog("[Test] shared");
    // The message is passed as a function, so its text need not be built while verbose logging is
    // off. The log check below expects the first message alone.
    extensionLogVerbose([] { return std::string("[Test] not built without VERBOSE_LOG"); });
    EXPECT_FALSE(verboseLoggingEnabled());
    EXPECT_EQ(ExtensionLog::shared().logURL(), documents / "extension.log");
    EXPECT_EQ(logMessages(documents / "extension.log"), std::vector<std::string>{"[Test] shared"});
    // The first use of the shared library constructs it, which is what creates the folder checked
    // next.
    EXPECT_EQ(VideoLibrary::shared().videosDir(), documents / "videos");
    EXPECT_TRUE(fs::is_directory(documents / "videos"));
}

}  // namespace
}  // namespace orvane::ext
