// Preserved desktop pictures: the user's own picture of each target display, found through the
// store without this system's edit, at the display's pixel size.

#include <sys/stat.h>

#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/AtomicFile.h"
#include "common/BinaryPlist.h"
#include "common/FileUrl.h"
#include "host/staging/DesktopPreservation.h"
#include "host/store/LockScreenStoreTransaction.h"
#include "host/store/WallpaperStoreJournal.h"
#include "platform/graphics/PngCodec.h"
#include "tests/fixtures/PictureGenerator.h"
#include "tests/host_staging/DemoHome.h"
#include "tests/host_staging/StagingFixtures.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
namespace preservation = host::DesktopPreservation;
using platform::graphics::Bgra;
using platform::graphics::Image;
using platform::system::Display;

constexpr const char* kDisplayA = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
constexpr const char* kDisplayB = "9C1E4B7A-6F2D-4E1B-8A3C-5D7E9F0A1B2C";
// The channels are in the order blue, green, red, alpha, so the third value makes this one red.
constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kBlue{255, 0, 0, 255};

// A store entry with just a desktop surface, which holds the one given choice.
plist::Dictionary entryShowing(const plist::Dictionary& choice) {
    return plist::Dictionary{{"Desktop", DemoHome::surface(choice)}, {"Type", "individual"}};
}

// A choice that names no file: its list is empty and its configuration is two bytes that are no
// property list. It forces the search to go on to the desktop picture the system reports.
plist::Dictionary aerialChoice() {
    return plist::Dictionary{{"Provider", "com.apple.wallpaper.choice.aerials"},
                             {"Configuration", plist::Data{'a', 'e'}},
                             {"Files", plist::Array{}}};
}

// Each test writes a store, prepares the pictures and reads back what was saved. The displays are
// kept very small so that the expected sizes can be worked out by hand.
class DesktopPreservationTest : public ::testing::Test {
protected:
    DesktopPreservationTest() {
        // Width and height are in points; the pixel size is that times the scale. Display A has
        // 160x100 pixels, display B 60x40.
        screens_ = {
            {.number = 1, .uuid = kDisplayA, .width = 80, .height = 50, .scale = 2.0, .name = "Built-in Display", .desktopPicture = std::nullopt},
            {.number = 2, .uuid = kDisplayB, .width = 60, .height = 40, .scale = 1.0, .name = "Studio Display", .desktopPicture = std::nullopt},
        };
    }

    preservation::Environment environment() const {
        return {.documents = folder_ / "Documents",
                .store = folder_ / "Index.plist",
                .journal = folder_ / "transaction.plist",
                .screens = [this] { return Result<std::vector<Display>>(screens_); }};
    }

    fs::path picture(const std::string& name, Image image) const {
        const fs::path file = folder_ / name;
        // The extension picks the encoder. Tests that compare a pixel exactly use PNG, since JPEG
        // does not keep colours exactly.
        const bool png = file.extension() == ".png";
        auto written = png ? PictureGenerator::writePng(file, image) : PictureGenerator::writeJpeg(file, image);
        EXPECT_TRUE(written.ok());
        return file;
    }

    void writeStore(const plist::Dictionary& store) const {
        ASSERT_TRUE(host::LockScreenStoreTransaction::write(store, folder_ / "Index.plist").ok());
    }

    Result<void> prepare(const std::vector<std::string>& displays = {kDisplayA, kDisplayB}) const {
        return preservation::prepare(displays, environment());
    }

    fs::path output(const std::string& display) const { return preservation::pictureFile(folder_ / "Documents", display); }

    Image saved(const std::string& display) const {
        auto bytes = readFile(output(display));
        EXPECT_TRUE(bytes.ok()) << display;
        // An unreadable or undecodable file records a failure and gives an empty image, so the
        // size checks fail too.
        if (!bytes) return {};
        auto image = platform::graphics::PngCodec::decode(*bytes);
        EXPECT_TRUE(image.ok());
        return image ? *image : Image{};
    }

    TemporaryFolder folder_;
    std::vector<Display> screens_;
};

TEST_F(DesktopPreservationTest, SavesEachTargetDisplaysPictureUprightAtMostItsPixelSize) {
    // Stored on its side with a tag that turns it upright; display A is 160x100 pixels.
    Image sideways({100, 320}, kRed);
    // The ten blue rows at the top mark one edge of the stored picture, so the test can tell the
    // right turn from the opposite one.
    sideways.fillRect(0, 0, 100, 10, kBlue);
    const fs::path photo = folder_ / "photo.jpg";
    ASSERT_TRUE(PictureGenerator::writeJpeg(photo, sideways, platform::graphics::ImageOrientation::right).ok());
    // Smaller than display B: never enlarged.
    const fs::path small = picture("small.png", Image({30, 20}, kBlue));
    writeStore(plist::Dictionary{
        {"Displays", plist::Dictionary{{kDisplayA, entryShowing(DemoHome::imageChoice(photo))},
                                       {kDisplayB, entryShowing(DemoHome::imageChoice(small))}}}});

    auto result = prepare();
    ASSERT_TRUE(result.ok()) << result.error().message;
    const Image a = saved(kDisplayA);
    // Upright, the picture is 320x100. To fit 160x100 it is halved, because the width is the
    // tighter limit, which gives 160x50.
    EXPECT_EQ(a.size(), (platform::graphics::PixelSize{160, 50}));
    // The blue top row of the stored picture is its right-hand edge once upright.
    EXPECT_EQ(a.pixel(a.width() - 1, a.height() / 2).blue > 200, true);
    // A threshold instead of an exact colour, because the picture has been through JPEG and was
    // scaled.
    EXPECT_EQ(a.pixel(0, a.height() / 2).red > 200, true);
    EXPECT_EQ(saved(kDisplayB).size(), (platform::graphics::PixelSize{30, 20}));
}

TEST_F(DesktopPreservationTest, TargetsOnlyTheGivenDisplaysThatAreOnline) {
    const fs::path blue = picture("blue.png", Image({8, 8}, kBlue));
    // The shared entry applies to both displays, so display A stays without a picture just because
    // it is not asked for.
    writeStore(plist::Dictionary{{"AllSpacesAndDisplays", entryShowing(DemoHome::imageChoice(blue))}});
    // Not a target; a target that is not among the screens; a screen without a UUID.
    screens_.push_back({.number = 3, .uuid = "../../escaped", .width = 10, .height = 10, .scale = 1, .name = "Odd",
                        .desktopPicture = blue});
    ASSERT_TRUE(prepare({kDisplayB, "00000000-0000-4000-8000-000000000000", "../../escaped"}).ok());
    EXPECT_THAT(folderNames(folder_ / "Documents/preserved-desktop"), ::testing::ElementsAre(std::string(kDisplayB) + ".png"));
    // Taken as a file name below Documents/preserved-desktop, the odd identifier would lead two
    // levels up to exactly this path.
    EXPECT_FALSE(fs::exists(folder_ / "escaped.png"));
    EXPECT_FALSE(fs::exists(output(kDisplayA)));
    EXPECT_EQ(saved(kDisplayB).pixel(0, 0), kBlue);
}

TEST_F(DesktopPreservationTest, AMissingFileIsSkippedForTheNextCandidate) {
    const fs::path blue = picture("blue.png", Image({8, 8}, kBlue));
    plist::Dictionary entry = entryShowing(DemoHome::imageChoice(folder_ / "gone.jpg"));
    // Reaches into the entry's list of choices, so that a second candidate can be added behind the
    // missing file.
    auto& choices = *(*entry.find("Desktop")->dictionary()->find("Content")->dictionary()).find("Choices")->array();
    choices.push_back(DemoHome::imageChoice(blue));
    writeStore(plist::Dictionary{{"Displays", plist::Dictionary{{kDisplayA, entry}}}});
    ASSERT_TRUE(prepare({kDisplayA}).ok());
    EXPECT_EQ(saved(kDisplayA).pixel(0, 0), kBlue);
}

// Opening a FIFO that has no writer can block, and /dev/zero never ends, so the kind of file has
// to be checked before its content is read. The link shows that the check applies to the target.
TEST_F(DesktopPreservationTest, AFifoOrADeviceIsSkippedAndALinkToAPictureIsFollowed) {
    const fs::path fifo = folder_ / "fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder_ / "zero.jpg");
    fs::create_symlink(picture("blue.png", Image({8, 8}, kBlue)), folder_ / "linked.png");
    plist::Dictionary entry = entryShowing(DemoHome::imageChoice(fifo));
    auto& choices = *(*entry.find("Desktop")->dictionary()->find("Content")->dictionary()).find("Choices")->array();
    choices.push_back(DemoHome::imageChoice(folder_ / "zero.jpg"));
    choices.push_back(DemoHome::imageChoice(folder_ / "linked.png"));
    writeStore(plist::Dictionary{{"Displays", plist::Dictionary{{kDisplayA, entry}}}});
    ASSERT_TRUE(prepare({kDisplayA}).ok());
    // The linked picture is the third candidate, so its colour shows that the two before it were
    // passed over.
    EXPECT_EQ(saved(kDisplayA).pixel(0, 0), kBlue);
}

TEST_F(DesktopPreservationTest, WithoutAFileInTheStoreTheSystemsDesktopPictureIsUsed) {
    // The store names no file for display B, which leaves this picture as its source.
    screens_[1].desktopPicture = picture("red.png", Image({8, 8}, kRed));
    writeStore(plist::Dictionary{{"AllSpacesAndDisplays", entryShowing(aerialChoice())}});
    ASSERT_TRUE(prepare({kDisplayB}).ok());
    EXPECT_EQ(saved(kDisplayB).pixel(0, 0), kRed);
}

TEST_F(DesktopPreservationTest, ADisplayWithoutALocalPictureFailsWithItsNameAndKeepsEarlierPictures) {
    screens_[0].desktopPicture = picture("red.png", Image({8, 8}, kRed));
    // This file is never made, so display B has neither a store picture nor a system one.
    screens_[1].desktopPicture = folder_ / "deleted.png";
    writeStore(plist::Dictionary{{"SystemDefault", entryShowing(aerialChoice())}});
    auto result = prepare();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, "OrvaneWallpaper");
    EXPECT_EQ(result.error().message, "无法保留Studio Display的原桌面，请先为它选择一张本地桌面图片");
    // Display A's picture was saved although the call as a whole failed; the failure does not take
    // it away again.
    EXPECT_EQ(saved(kDisplayA).pixel(0, 0), kRed);
}

TEST_F(DesktopPreservationTest, TellsOnceWhenEveryDisplayHasItsPictureAndNeverWhenOneHasNone) {
    screens_[0].desktopPicture = picture("red.png", Image({8, 8}, kRed));
    screens_[1].desktopPicture = picture("blue.jpg", Image({8, 8}, kBlue));
    writeStore(plist::Dictionary{{"SystemDefault", entryShowing(aerialChoice())}});
    const struct {
        const char* name;
        std::vector<std::string> displays;
        bool deleteB;
        int told;
    } cases[] = {
        {"both have one", {kDisplayA, kDisplayB}, false, 1},
        {"none to save", {"00000000-0000-4000-8000-000000000000"}, false, 1},
        {"B has none", {kDisplayA, kDisplayB}, true, 0},
    };
    // The deletion stays in force for later rounds, so the case that uses it has to be the last
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.deleteB) screens_[1].desktopPicture = folder_ / "deleted.png";
        // Atomic, so the count holds whichever thread the callback runs on.
        std::atomic<int> told = 0;
        const auto result = preservation::prepare(c.displays, environment(), [&] { ++told; });
        // The callback and the result go together: told once on success, not at all on failure.
        // Having no display to save counts as success.
        EXPECT_EQ(result.ok(), c.told == 1);
        EXPECT_EQ(told, c.told);
    }
}

TEST_F(DesktopPreservationTest, ARunWithoutAnyPictureLeavesNoTrace) {
    writeStore(plist::Dictionary{{"SystemDefault", entryShowing(aerialChoice())}});
    ASSERT_FALSE(prepare({kDisplayA}).ok());
    // The folder must not be made before there is a picture to put in it.
    EXPECT_FALSE(fs::exists(folder_ / "Documents"));
}

TEST_F(DesktopPreservationTest, AVideoWallpaperGivesItsFirstFrameTurnedAndFittedToTheDisplay) {
    // 64x48 recorded with a quarter turn: 48x64 upright, fitted within display B's 60x40.
    writeStore(plist::Dictionary{
        {"Displays", plist::Dictionary{{kDisplayB, entryShowing(DemoHome::imageChoice(StagingFixtures::shared().rotated))}}}});
    ASSERT_TRUE(prepare({kDisplayB}).ok());
    // The height is the tighter limit: 40/64 is 0.625, and 48 times 0.625 is 30.
    EXPECT_EQ(saved(kDisplayB).size(), (platform::graphics::PixelSize{30, 40}));
}

TEST_F(DesktopPreservationTest, TheUsersOwnPictureIsSavedWhileTheEditIsInForce) {
    const fs::path user = picture("user.png", Image({8, 8}, kBlue));
    const plist::Dictionary store{{"Displays", plist::Dictionary{{kDisplayA, entryShowing(DemoHome::imageChoice(user))}}},
                                  {"SystemDefault", plist::Dictionary{}},
                                  {"Spaces", plist::Dictionary{}}};
    // The edit points the display at a staged video whose first frame is not the user's picture.
    auto edited = host::WallpaperStoreJournal::apply(store, "6F1C2B3A-4D5E-4F60-8A9B-0C1D2E3F4A5B",
                                                     fileURLString(StagingFixtures::shared().clip), {kDisplayA}, false);
    ASSERT_TRUE(edited.ok());
    writeStore(edited->store);
    // The journal has to lie beside the store. Its records are what allow the edit to be taken out
    // and the user's picture to be found underneath.
    ASSERT_TRUE(host::LockScreenStoreTransaction::write(plist::Dictionary{{"records", edited->records}},
                                                        folder_ / "transaction.plist")
                    .ok());
    ASSERT_TRUE(prepare({kDisplayA}).ok());
    EXPECT_EQ(saved(kDisplayA).pixel(0, 0), kBlue);
}

// Here the store shows the extension but there is no journal, so the choice counts as the user's
// own and cannot be taken out to find a picture below it.
TEST_F(DesktopPreservationTest, TheExtensionAsTheUsersOwnChoiceKeepsAnExistingPicture) {
    plist::Dictionary choice{{"Provider", "com.quorlane.orvane.wallpaperhost.extension"},
                             {"Configuration", plist::Data{'6', 'F'}},
                             {"Files", plist::Array{plist::Dictionary{
                                           {"relative", fileURLString(StagingFixtures::shared().clip)}}}}};
    writeStore(plist::Dictionary{{"Displays", plist::Dictionary{{kDisplayA, entryShowing(choice)}}}});

    // Without a picture yet, the staged video's first frame stands in for one.
    ASSERT_TRUE(prepare({kDisplayA}).ok());
    // The clip is 64x48 and display A has 160x100 pixels; the frame keeps its size because
    // pictures are not enlarged.
    EXPECT_EQ(saved(kDisplayA).size(), (platform::graphics::PixelSize{64, 48}));

    // Text that is no picture at all: had the file been decoded or written anew, the content would
    // no longer match.
    ASSERT_TRUE(writeFileAtomically(output(kDisplayA), std::string_view("kept as it is")).ok());
    ASSERT_TRUE(prepare({kDisplayA}).ok());
    EXPECT_EQ(readText(output(kDisplayA)), "kept as it is");
}

// If the link were followed, pictures would land outside the documents folder. The target must
// therefore still be empty after the refusal.
TEST_F(DesktopPreservationTest, APreservedDesktopFolderThatIsALinkIsRefused) {
    const fs::path blue = picture("blue.png", Image({8, 8}, kBlue));
    writeStore(plist::Dictionary{{"AllSpacesAndDisplays", entryShowing(DemoHome::imageChoice(blue))}});
    const fs::path elsewhere = folder_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(folder_ / "Documents");
    fs::create_directory_symlink(elsewhere, folder_ / "Documents/preserved-desktop");
    auto result = prepare({kDisplayB});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "无法保存原桌面图片");
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The message of the failed store read comes through unchanged, and the run stops before it makes
// the documents folder.
TEST_F(DesktopPreservationTest, AStoreThatIsNotADictionaryIsPassedOn) {
    auto bytes = plist::writeBinary(plist::Value(plist::Array{}));
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(writeFileAtomically(folder_ / "Index.plist", *bytes).ok());
    auto result = prepare();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "系统壁纸配置格式不支持");
    EXPECT_FALSE(fs::exists(folder_ / "Documents"));
}

// Text values are taken when they are file URLs, and data values are searched when they hold a
// binary property list. The values that do not qualify stand between and after the good ones, so
// one of them must not end the search.
TEST(DesktopPreservationFileURLs, FindsFileURLsInStringsAndNestedPropertyLists) {
    auto nested = plist::writeBinary(plist::Value(plist::Dictionary{
        {"url", plist::Dictionary{{"relative", "file:///Users/u/Pictures/Lake%20View.heic"}}}}));
    ASSERT_TRUE(nested.ok());
    const plist::Value choice = plist::Dictionary{
        {"Provider", "com.apple.wallpaper.choice.image"},
        {"Configuration", *nested},
        {"Files", plist::Array{plist::Dictionary{{"relative", "file://localhost/Users/u/a.jpg"}},
                               plist::Dictionary{{"relative", "https://example.com/b.jpg"}},
                               plist::Dictionary{{"relative", "file://server/share/c.jpg"}},
                               plist::Dictionary{{"relative", "/Users/u/plain-path.jpg"}}}},
        {"Broken", plist::Data{'b', 'p', 'l', 'i', 's', 't'}},
        {"Count", 3}};
    // The nested URL comes first, with %20 turned into a space, and "localhost" counts as this
    // machine. The web address, the URL with another host, the plain path, the truncated property
    // list and the number give nothing.
    EXPECT_THAT(preservation::fileURLs(choice),
                ::testing::ElementsAre(fs::path("/Users/u/Pictures/Lake View.heic"), fs::path("/Users/u/a.jpg")));
}

}  // namespace
}  // namespace orvane::test
