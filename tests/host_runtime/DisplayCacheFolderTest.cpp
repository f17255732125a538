// The cache folder the stand-in agent lends the extension for each display.

#include "agent/DisplayCacheFolder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/fixtures/ScopedEnvironment.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::testing {
namespace {

namespace DisplayCacheFolder = agent::DisplayCacheFolder;

TEST(DisplayCacheFolder, EachDisplayGetsAPrivateFolderUnderTheAgentsCaches) {
    const test::TemporaryFolder home;
    const test::ScopedEnvironment setting("HOME", home.path().c_str());
    const auto display = *Uuid::parse("37d8832a-2d66-02ca-b9f7-8f30a301b230");

    auto folder = DisplayCacheFolder::prepare(display);
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, home / "Library/Caches/com.apple.wallpaper/37D8832A-2D66-02CA-B9F7-8F30A301B230");
    struct stat status {};
    ASSERT_EQ(::stat(folder->c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Preparing again keeps the folder and what the extension left in it.
    std::filesystem::create_directories(*folder / "kept");
    EXPECT_TRUE(DisplayCacheFolder::prepare(display));
    EXPECT_TRUE(std::filesystem::exists(*folder / "kept"));
    EXPECT_NE(*DisplayCacheFolder::prepare(Uuid::random()), *folder);
}

}  // namespace
}  // namespace orvane::testing
