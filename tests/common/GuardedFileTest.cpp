/*
 * Tests reading, checking and in-place writing of files at paths where something unexpected may
 * stand: links, devices, FIFOs, folders or files that are too large. The read test runs a table of
 * cases, each building its own entry in the fixture's folder, and holds the reader and the
 * separate check against the same expectation. The write test reuses one name and replaces what
 * stands there between steps, so the order of its steps matters. A blocking open would show up as
 * a test that hangs.
 */
#include "common/GuardedFile.h"

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/fixtures/TemporaryFolder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Reads through a plain stream, so the write tests do not depend on the reader under test.
std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The members are public because the case table's functions reach them through a reference to this
// class, where protected access from the derived test classes would not compile.
class GuardedFile : public testing::Test {
public:
    fs::path place(const std::string& name, const std::string& text) const {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // file before the path is returned.
        std::ofstream(folder_ / name, std::ios::binary) << text;
        return folder_ / name;
    }

    test::TemporaryFolder temporary_;
    const fs::path folder_ = temporary_.path();
};

// Whatever stands at the path, the reader answers at once: the text, or why not.
TEST_F(GuardedFile, ReadsOnlyRegularFilesWithinTheLimitAndNeverWaits) {
    struct Case {
        const char* name;
        // Run only when the case's turn comes, after the previous entries are removed; several
        // cases share the same names.
        std::function<fs::path(const GuardedFile&)> place;
        FinalLink finalLink;
        std::optional<std::string> text;  // nothing: refused
        // The errno value expected in the error, or 0 when the text is returned.
        int code;
    };
    const std::vector<Case> cases = {
        {"a small regular file", [](const GuardedFile& t) { return t.place("record", "{}"); }, FinalLink::Refuse, "{}",
         0},
        {"a file at the limit", [](const GuardedFile& t) { return t.place("record", std::string(16, 'x')); },
         FinalLink::Refuse, std::string(16, 'x'), 0},
        {"a file above the limit", [](const GuardedFile& t) { return t.place("record", std::string(17, 'x')); },
         FinalLink::Refuse, std::nullopt, EFBIG},
        {"nothing at the path", [](const GuardedFile& t) { return t.folder_ / "absent"; }, FinalLink::Refuse,
         std::nullopt, ENOENT},
        {"a link to a regular file, not followed",
         [](const GuardedFile& t) {
             fs::create_symlink(t.place("target", "secret"), t.folder_ / "link");
             return t.folder_ / "link";
         },
         FinalLink::Refuse, std::nullopt, ELOOP},
        {"a link to a regular file, followed",
         [](const GuardedFile& t) {
             fs::create_symlink(t.place("target", "picture"), t.folder_ / "link");
             return t.folder_ / "link";
         },
         FinalLink::Follow, "picture", 0},
        {"a link to a device that reads for ever",
         [](const GuardedFile& t) {
             // A size check alone would not help here, since a device gives no useful size; it is
             // refused as not being a regular file.
             fs::create_symlink("/dev/zero", t.folder_ / "link");
             return t.folder_ / "link";
         },
         FinalLink::Follow, std::nullopt, EINVAL},
        {"a FIFO nobody writes to",
         [](const GuardedFile& t) {
             // An ordinary open for reading would block until a writer appears, and none does.
             EXPECT_EQ(::mkfifo((t.folder_ / "fifo").c_str(), 0600), 0);
             return t.folder_ / "fifo";
         },
         FinalLink::Follow, std::nullopt, EINVAL},
        {"a folder", [](const GuardedFile& t) { return t.folder_; }, FinalLink::Refuse, std::nullopt, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Removing a link removes only the link, never its target. Missing names are fine, but a
        // leftover would make create_symlink throw or mkfifo fail.
        for (const char* name : {"record", "target", "link", "fifo"}) fs::remove(folder_ / name, ignored);
        const fs::path path = c.place(*this);
        // The limit is inclusive: 16 bytes pass and 17 give EFBIG.
        auto read = readGuardedTextFile(path, {.maximumBytes = 16, .finalLink = c.finalLink});
        if (c.text) {
            ASSERT_TRUE(read.ok()) << read.error().message;
            EXPECT_EQ(*read, *c.text);
            EXPECT_TRUE(checkGuardedFile(path, c.finalLink).ok());
        } else {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error().code, c.code) << read.error().message;
            // Every refusal is shared by the check except EFBIG, as it looks at what stands at the
            // path and not at its length.
            EXPECT_EQ(checkGuardedFile(path, c.finalLink).ok(), c.code == EFBIG) << "the check knows no size";
        }
    }
}

TEST_F(GuardedFile, WritesInPlaceButNeverThroughALink) {
    const fs::path record = folder_ / "metadata.json";
    ASSERT_TRUE(writeFileInPlace(record, "first").ok());
    struct stat before {};
    ASSERT_EQ(::stat(record.c_str(), &before), 0);
    // Three bytes over five: without truncation the file would read "2ndst".
    ASSERT_TRUE(writeFileInPlace(record, "2nd").ok());
    struct stat after {};
    ASSERT_EQ(::stat(record.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "a plain file is written in place";
    EXPECT_EQ(contentsOf(record), "2nd");

    // A hard link to a file outside: that file keeps its data, the name gets a file of its own.
    const fs::path outside = place("outside.txt", "keep me");
    fs::remove(record);
    fs::create_hard_link(outside, record);
    ASSERT_TRUE(writeFileInPlace(record, "record").ok());
    EXPECT_EQ(contentsOf(outside), "keep me");
    EXPECT_EQ(contentsOf(record), "record");
    // Both counts fell from 2 to 1, so the name was detached from the shared file before the new
    // text was written.
    EXPECT_EQ(fs::hard_link_count(record), 1u);
    EXPECT_EQ(fs::hard_link_count(outside), 1u);

    // A symbolic link likewise.
    fs::remove(record);
    fs::create_symlink(outside, record);
    ASSERT_TRUE(writeFileInPlace(record, "record").ok());
    EXPECT_EQ(contentsOf(outside), "keep me");
    EXPECT_FALSE(fs::is_symlink(record));
    EXPECT_EQ(contentsOf(record), "record");

    // Something that is no file is left alone, at once.
    const fs::path fifo = folder_ / "fifo";
    // Opening a FIFO for writing blocks while nobody reads from it, so the write has to refuse it
    // without waiting.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(writeFileInPlace(fifo, "x").ok());
    EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
}  // namespace orvane
