/*
 * Exercises whole-file replacement, reading back, two-step replacement and folder creation against
 * a real file system. Tests write into a temporary folder, read the result through the same
 * library, and in several cases list the folder, because a forgotten temporary file would show up
 * there as an extra name. Failure cases compare the message with the path that was asked for and,
 * for most, the system's reason.
 */
#include "common/AtomicFile.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/fixtures/TemporaryFolder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so no test sees files left by another.
class AtomicFile : public testing::Test {
protected:
    // Sorted because a directory iterator gives entries in no set order. Names that begin with a
    // dot are included, so hidden temporary files are caught too.
    std::vector<std::string> namesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TemporaryFolder temporary_;
    // Initialised from temporary_, so it must stay declared below it: members are built in
    // declaration order.
    const fs::path folder_ = temporary_.path();
};

TEST_F(AtomicFile, WritesAndReplacesWholeFiles) {
    const fs::path file = folder_ / "state.json";
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("{\"isActive\":false}")).ok());
    // The second text is shorter than the first, 2 bytes against 18, so writing over the old file
    // without truncating it would leave a tail that the comparison finds.
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("{}"), {.durable = true}).ok());
    auto text = readTextFile(file);
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(*text, "{}");
    EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicFile, BinaryContentsRoundTrip) {
    // Holds zero bytes, one of them last, and values above 0x7f, which handling as a C string or
    // as text could cut short or change.
    const std::vector<std::uint8_t> bytes = {'b', 'p', 0, 0xff, 0x80, '\n', 0};
    const fs::path file = folder_ / "Index.plist";
    ASSERT_TRUE(writeFileAtomically(file, bytes).ok());
    auto read = readFile(file);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, bytes);

    // An empty span is valid content: the file is replaced by one of zero bytes, and reading that
    // is a success, not an error.
    ASSERT_TRUE(writeFileAtomically(file, std::span<const std::uint8_t>()).ok());
    auto empty = readFile(file);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST_F(AtomicFile, ModeIsHonouredWhateverTheUmask) {
    // With 0077 the kernel strips group and other bits at creation: a file opened with 0644 would
    // end up as 0600. The requested mode therefore has to be set apart from creation.
    const mode_t previous = ::umask(0077);
    for (unsigned mode : {0644u, 0600u, 0640u, 0755u}) {
        // The same name is used in every round, so from the second on a file with a different mode
        // is being replaced, and its old mode must not carry over.
        const fs::path file = folder_ / "file";
        ASSERT_TRUE(writeFileAtomically(file, std::string_view("x"), {.mode = mode}).ok());
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << mode;
    }
    ::umask(previous);
}

TEST_F(AtomicFile, FailuresNameTheFileAndLeaveNoTemporaryFile) {
    // The child makes this folder non-empty, and the last check shows that the refused write left
    // it in place.
    fs::create_directories(folder_ / "occupied" / "child");
    std::ofstream(folder_ / "plain") << "x";
    struct Case {
        fs::path destination;
        const char* reason;
    };
    const Case cases[] = {
        {folder_ / "missing" / "state.json", "No such file or directory"},
        {folder_ / "occupied", "Is a directory"},
        {folder_ / "plain" / "state.json", "Not a directory"},
    };
    for (const auto& c : cases) {
        auto result = writeFileAtomically(c.destination, std::string_view("{}"));
        ASSERT_FALSE(result.ok()) << c.destination;
        EXPECT_NE(result.error().message.find(c.destination.string()), std::string::npos) << result.error().message;
        EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << result.error().message;
        EXPECT_NE(result.error().code, 0);
    }
    // Both the parent and the occupied folder are listed, since a temporary file could have been
    // left beside the destination or inside it.
    EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"occupied", "plain"}));
    EXPECT_EQ(namesIn(folder_ / "occupied"), std::vector<std::string>{"child"});
}

TEST_F(AtomicFile, ReadErrorsNameTheFile) {
    fs::create_directories(folder_ / "folder");
    struct Case {
        fs::path path;
        const char* reason;
    };
    // Linux lets a folder be opened for reading and fails the read instead, so checking the open
    // alone would not catch the second row.
    const Case cases[] = {
        {folder_ / "absent.json", "No such file or directory"},
        {folder_ / "folder", "Is a directory"},
    };
    for (const auto& c : cases) {
        for (const Error& error : {readFile(c.path).error(), readTextFile(c.path).error()}) {
            EXPECT_NE(error.message.find(c.path.string()), std::string::npos) << error.message;
            EXPECT_NE(error.message.find(c.reason), std::string::npos) << error.message;
        }
    }
}

TEST_F(AtomicFile, APreparedReplacementShowsOnlyOnceCommittedAndLeavesNothingWhenDropped) {
    const fs::path file = folder_ / "Index.plist";
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("old")).ok());
    const std::string_view text = "new";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    {
        // Never committed: leaving this block destroys it, which must remove the prepared file and
        // leave the destination alone.
        auto dropped = PreparedReplacement::prepare(file, bytes, {.durable = true});
        ASSERT_TRUE(dropped.ok()) << dropped.error().message;
    }
    EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"Index.plist"});
    EXPECT_EQ(*readTextFile(file), "old");

    auto prepared = PreparedReplacement::prepare(file, bytes, {.mode = 0600, .durable = true});
    ASSERT_TRUE(prepared.ok()) << prepared.error().message;
    EXPECT_EQ(*readTextFile(file), "old");
    ASSERT_TRUE(prepared->commit().ok());
    EXPECT_EQ(*readTextFile(file), "new");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"Index.plist"});
    // A commit uses the replacement up, so a second one reports failure.
    EXPECT_FALSE(prepared->commit().ok());
}

TEST_F(AtomicFile, CreatesMissingFoldersDurablyAndRefusesAFileInTheWay) {
    ASSERT_TRUE(createFoldersDurably(folder_ / "a/b/c").ok());
    EXPECT_TRUE(fs::is_directory(folder_ / "a/b/c"));
    // A folder that already exists counts as success.
    EXPECT_TRUE(createFoldersDurably(folder_ / "a/b").ok());
    ASSERT_TRUE(writeFileAtomically(folder_ / "a/file", std::string_view("x")).ok());
    // A regular file stands where a parent folder is needed. The error names the full path
    // requested, not just the part that blocked it.
    auto blocked = createFoldersDurably(folder_ / "a/file/d");
    ASSERT_FALSE(blocked.ok());
    EXPECT_NE(blocked.error().message.find("a/file/d"), std::string::npos) << blocked.error().message;
}

}  // namespace
}  // namespace orvane
