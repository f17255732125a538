/*
 * Checks that making and removing folders never reaches through a symbolic link. Each test works
 * in a tree under "inside" and plants links there that lead to "outside", which the fixture fills
 * beforehand. Refusals are told apart by error code, ELOOP for a link and ENOTDIR for a plain
 * file, and the files outside are read again after a removal to show that they survived.
 */
#include "common/LinkSafeFolders.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "tests/fixtures/TemporaryFolder.h"
#include "tests/fixtures/TextFiles.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

class LinkSafeFolders : public testing::Test {
protected:
    void SetUp() override {
        // What a planted link would lead to: a folder and a file outside the tree being worked on.
        test::writeText(outside_ / "keep" / "precious.txt", "precious");
        test::writeText(outside_ / "single.txt", "single");
    }

    test::TemporaryFolder temporary_;
    // Both paths are built from temporary_, which must stay declared first because members are
    // initialised in declaration order.
    const fs::path inside_ = temporary_.path() / "inside";
    const fs::path outside_ = temporary_.path() / "outside";
};

TEST_F(LinkSafeFolders, MakingAFolderRefusesALinkInItsPlace) {
    // SetUp creates nothing under inside_, so this call has to make the missing parents as well.
    // Repeating it on the existing folder succeeds.
    ASSERT_TRUE(makeFolderNotFollowingLinks(inside_ / "a" / "b").ok());
    EXPECT_TRUE(fs::is_directory(inside_ / "a" / "b"));
    EXPECT_TRUE(makeFolderNotFollowingLinks(inside_ / "a" / "b").ok());

    fs::create_directory_symlink(outside_ / "keep", inside_ / "link");
    auto linked = makeFolderNotFollowingLinks(inside_ / "link");
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().code, ELOOP);
    EXPECT_NE(linked.error().message.find("symbolic link"), std::string::npos) << linked.error().message;
    fs::create_symlink(outside_ / "missing", inside_ / "dangling");
    EXPECT_EQ(makeFolderNotFollowingLinks(inside_ / "dangling").error().code, ELOOP);
    // fs::exists follows links, but this path is the target itself, so it would show a folder
    // created through the dangling link.
    EXPECT_FALSE(fs::exists(outside_ / "missing"));

    test::writeText(inside_ / "file", "x");
    auto file = makeFolderNotFollowingLinks(inside_ / "file");
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().code, ENOTDIR);
}

TEST_F(LinkSafeFolders, RemovingATreeRemovesLinksButNeverWhatTheyPointAt) {
    test::writeText(inside_ / "video.mp4", "v");
    test::writeText(inside_ / "nested" / "deeper" / "file", "f");
    fs::create_directory_symlink(outside_ / "keep", inside_ / "folder-link");
    // A link deep in the tree checks that the rule holds at each level of the descent, not just
    // for direct children.
    fs::create_directory_symlink(outside_ / "keep", inside_ / "nested" / "deeper" / "folder-link");
    fs::create_symlink(outside_ / "single.txt", inside_ / "file-link");
    fs::create_symlink(outside_ / "missing", inside_ / "dangling");

    ASSERT_TRUE(removeFolderNotFollowingLinks(inside_).ok());
    // symlink_status looks at the entry itself. A plain exists would also report false for a
    // leftover dangling link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(inside_)));
    EXPECT_EQ(test::readText(outside_ / "keep" / "precious.txt"), "precious");
    EXPECT_EQ(test::readText(outside_ / "single.txt"), "single");

    // A link as the folder itself is refused and left as it is.
    fs::create_directory_symlink(outside_ / "keep", inside_);
    auto linked = removeFolderNotFollowingLinks(inside_);
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().code, ELOOP);
    EXPECT_TRUE(fs::is_symlink(inside_));
    EXPECT_EQ(test::readText(outside_ / "keep" / "precious.txt"), "precious");
}

}  // namespace
}  // namespace orvane
