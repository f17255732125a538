/*
 * Checks a copy of a file that has no name in any folder until it is linked to one. The order
 * matters: make takes the bytes, later changes to the source do not reach them, and link then
 * gives the copy its name, once. Failed attempts must leave existing files as they were.
 */
#include "common/UnlinkedCopy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/AtomicFile.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(UnlinkedCopy, ShowsNothingUntilLinkedAndKeepsTheBytesOfItsMoment) {
    test::TemporaryFolder temporary;
    const fs::path source = temporary.path() / "clip.mp4";
    ASSERT_TRUE(writeFileAtomically(source, std::string_view("first")).ok());
    const fs::path folder = temporary.path() / "videos";
    fs::create_directory(folder);
    // Made below a folder that does not exist yet: on the file system of the nearest one that does.
    auto copy = UnlinkedCopy::make(source, folder / "SLOT");
    ASSERT_TRUE(copy.ok()) << copy.error().message;
    // Even a temporary name in the folder would fail this.
    EXPECT_TRUE(fs::is_empty(folder));
    // The source changes between make and link, so the linked file shows which moment's bytes it
    // holds.
    ASSERT_TRUE(writeFileAtomically(source, std::string_view("second")).ok());

    fs::create_directory(folder / "SLOT");
    ASSERT_TRUE(copy->link(folder / "SLOT/.video.tmp").ok());
    EXPECT_EQ(*readTextFile(folder / "SLOT/.video.tmp"), "first");
    // A copy can be linked once; the second attempt fails and creates no file.
    EXPECT_FALSE(copy->link(folder / "SLOT/again").ok());
    EXPECT_FALSE(fs::exists(folder / "SLOT/again"));
}

TEST(UnlinkedCopy, OnlyARegularFileIsCopiedAndAnAbandonedCopyOrATakenNameFails) {
    test::TemporaryFolder temporary;
    // A blocking open of a fifo for reading waits for a writer, and none comes here, so make must
    // refuse it without hanging.
    const fs::path fifo = temporary.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(UnlinkedCopy::make(fifo, temporary.path()).ok());
    EXPECT_FALSE(UnlinkedCopy::make(temporary.path(), temporary.path()).ok());
    EXPECT_FALSE(UnlinkedCopy::make(temporary.path() / "missing", temporary.path()).ok());

    const fs::path source = temporary.path() / "clip.mp4";
    ASSERT_TRUE(writeFileAtomically(source, std::string_view("bytes")).ok());
    // Already set before make starts, so the copy is given up although the source is fine.
    const std::atomic<bool> abandoned = true;
    EXPECT_FALSE(UnlinkedCopy::make(source, temporary.path(), &abandoned).ok());
    auto copy = UnlinkedCopy::make(source, temporary.path());
    ASSERT_TRUE(copy.ok()) << copy.error().message;
    // Linking does not replace: the name is taken, here by the source itself, which keeps its
    // bytes.
    EXPECT_FALSE(copy->link(source).ok());
    EXPECT_EQ(*readTextFile(source), "bytes");
}

}  // namespace
}  // namespace orvane
