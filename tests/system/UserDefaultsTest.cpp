/*
 * Exercises a store of string settings kept in a binary property list, working on a file in a
 * temporary home. Separate UserDefaults objects on one path stand for separate programs, so the
 * tests show that values travel through the file and not through an object's memory. Some tests
 * write or read the file directly to check its format, its permissions and the values that the
 * string calls do not cover.
 */
#include "platform/system/UserDefaults.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/AtomicFile.h"
#include "common/BinaryPlist.h"
#include "platform/system/Paths.h"
#include "tests/fixtures/ScopedEnvironment.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::platform::system {
namespace {

using orvane::test::ScopedEnvironment;
using orvane::test::TemporaryFolder;

class UserDefaultsTest : public ::testing::Test {
protected:
    // Has to be declared before the file, whose initializer uses it; members are initialized in
    // the order of their declaration.
    TemporaryFolder home;
    // Neither the file nor its folders exist at the start, so the first write has to create them.
    std::filesystem::path file = home.path() / "Library" / "Preferences" / "defaults.plist";
};

TEST_F(UserDefaultsTest, ValuesSurviveIntoANewInstance) {
    {
        UserDefaults defaults(file);
        // A file that does not exist reads as one without values.
        EXPECT_EQ(defaults.string("selectedVideoID"), std::nullopt);
        ASSERT_TRUE(defaults.setString("selectedVideoID", "6A1F6E1C-0F2B-4C36-9C1E-3B1B7E0F2D10").ok());
        ASSERT_TRUE(defaults.setString("other", "kept").ok());
    }
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.string("selectedVideoID"), "6A1F6E1C-0F2B-4C36-9C1E-3B1B7E0F2D10");
    ASSERT_TRUE(reopened.remove("selectedVideoID").ok());
    UserDefaults third(file);
    EXPECT_EQ(third.string("selectedVideoID"), std::nullopt);
    // Removing one key rewrites the file but leaves the others in it.
    EXPECT_EQ(third.string("other"), "kept");
}

TEST_F(UserDefaultsTest, ReadsWhatAnotherWriterStoredSinceTheLastRead) {
    UserDefaults reader(file);
    UserDefaults writer(file);
    ASSERT_TRUE(writer.setString("selectedVideoID", "first").ok());
    // The reader was made before the file existed, so it must look at the file again when asked
    // instead of keeping what it saw first.
    EXPECT_EQ(reader.string("selectedVideoID"), "first");
    ASSERT_TRUE(writer.setString("selectedVideoID", "second").ok());
    EXPECT_EQ(reader.string("selectedVideoID"), "second");
}

TEST_F(UserDefaultsTest, WritesABinaryPlistOnlyTheUserCanRead) {
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.setString("selectedVideoID", "x").ok());
    auto bytes = readFile(file);
    ASSERT_TRUE(bytes.ok());
    EXPECT_TRUE(plist::isBinaryPlist(bytes.value()));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the bits for the file's type and leaves the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(UserDefaultsTest, KeepsValuesOfOtherTypes) {
    plist::Dictionary stored{{"count", plist::Value(3)}, {"flag", plist::Value(true)}};
    auto bytes = plist::writeBinary(plist::Value(stored));
    ASSERT_TRUE(bytes.ok());
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(writeFileAtomically(file, bytes.value()).ok());

    UserDefaults defaults(file);
    // A number is not turned into text; the key reads as absent although the value is there.
    EXPECT_EQ(defaults.string("count"), std::nullopt);
    ASSERT_TRUE(defaults.setString("selectedVideoID", "x").ok());
    auto reread = readFile(file);
    ASSERT_TRUE(reread.ok());
    auto root = plist::readBinary(reread.value());
    ASSERT_TRUE(root.ok());
    const auto* values = root.value().dictionary();
    ASSERT_NE(values, nullptr);
    // The two values stored beforehand and the new string. A write that kept only strings would
    // leave one.
    EXPECT_EQ(values->size(), 3u);
    ASSERT_NE(values->find("count"), nullptr);
    EXPECT_EQ(*values->find("count"), plist::Value(3));
}

TEST_F(UserDefaultsTest, ADamagedFileReadsAsEmptyAndIsReplaced) {
    std::filesystem::create_directories(file.parent_path());
    // The text begins like a binary property list but has no valid content, so looking at its
    // first bytes is not enough to detect the damage.
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("bplist00 not really")).ok());
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.string("selectedVideoID"), std::nullopt);
    ASSERT_TRUE(defaults.setString("selectedVideoID", "x").ok());
    EXPECT_EQ(UserDefaults(file).string("selectedVideoID"), "x");
}

TEST_F(UserDefaultsTest, RemovingAnAbsentKeyWritesNothing) {
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.remove("selectedVideoID").ok());
    // With nothing to remove, success comes without creating an empty file.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(UserDefaultsTest, TheExtensionsFileIsInItsContainersPreferences) {
    ScopedEnvironment homeSetting("HOME", home.path().c_str());
    EXPECT_EQ(UserDefaults::extensionDefaultsFile(),
              home.path() / "Library/Containers/com.quorlane.orvane.wallpaperhost.extension/Data/Library/Preferences/"
                            "com.quorlane.orvane.wallpaperhost.extension.plist");
}

}  // namespace
}  // namespace orvane::platform::system
