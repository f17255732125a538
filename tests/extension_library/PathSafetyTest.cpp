/*
 * Checks the three tests applied to names and paths: whether text is a well-formed entry id,
 * whether a name is a single path component, and whether a path lies inside a folder. The first
 * two are judged on strings alone. Containment is checked against a real folder tree with links,
 * because the answer depends on where those links lead.
 */
#include "AurivexExtension/PathSafety.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fixtures/TemporaryFolder.h"
#include "tests/fixtures/TextFiles.h"

namespace orvane::ext {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;
using test::writeText;

TEST(PathSafety, EntryIdsAreCanonicalUuidTextOnly) {
    struct Case {
        std::string id;
        bool valid;
    };
    // Hex digits of either case are accepted in groups of 8-4-4-4-12. The rejected entries are
    // near misses, and length alone does not sort them out: the one with the shifted hyphen and
    // the one ending in "/../" both have the valid 36 characters.
    const Case cases[] = {
        {"0F4C1D2E-3B4A-4C5D-8E6F-7A8B9C0D1E2F", true},
        {"0f4c1d2e-3b4a-4c5d-8e6f-7a8b9c0d1e2f", true},
        {"0f4c1D2E-3b4a-4C5D-8e6f-7A8B9c0d1e2f", true},
        {"00000000-0000-0000-0000-000000000000", true},  // no version or variant bits tested
        {"0F4C1D2E3B4A4C5D8E6F7A8B9C0D1E2F", false},
        {"{0F4C1D2E-3B4A-4C5D-8E6F-7A8B9C0D1E2F}", false},
        {"0F4C1D2E-3B4A-4C5D-8E6F-7A8B9C0D1E2F\n", false},
        {"0F4C1D2E-3B4A-4C5D-8E6F-7A8B9C0D1E2", false},
        {"0F4C1D2E-3B4A-4C5D-8E6F-7A8B9C0D1E2FA", false},
        {"0F4C1D2E-3B4A-4C5D-8E6F-7A8B9C0D1E2G", false},
        {"0F4C1D2E-3B4A-4C5D-8E6F7-A8B9C0D1E2F", false},
        {"0F4C1D2E-3B4A-4C5D-8E6F-7A8B9C0D/../", false},
        {"../0F4C1D2E-3B4A-4C5D-8E6F-7A8B9C0D1E2F", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(PathSafety::isValidEntryID(c.id), c.valid) << c.id;
}

TEST(PathSafety, SafeComponentsAreSingleHarmlessNames) {
    struct Case {
        std::string name;
        bool safe;
    };
    // Only the exact names "." and ".." are special; three or more dots, a leading dash and UTF-8
    // bytes pass. Slashes of both kinds and control bytes are refused, including 0x7F and an
    // embedded NUL. That last case passes its length, 9, since a plain literal would end at "clip"
    // and be accepted.
    const Case cases[] = {
        {"clip.mp4", true},
        {"wallpaper.mov", true},
        {"Urlaub am Meer \xC3\xA9t\xC3\xA9.m4v", true},
        {"...", true},
        {"....", true},
        {"-rf", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b.mp4", false},
        {"/clip.mp4", false},
        {"clip.mp4/", false},
        {"a\\b.mp4", false},
        {"..\\clip.mp4", false},
        {"clip\t.mp4", false},
        {"clip\x7F.mp4", false},
        {"clip\n", false},
        {std::string("clip\0.mp4", 9), false},
    };
    for (const auto& c : cases) EXPECT_EQ(PathSafety::isSafeComponent(c.name), c.safe) << c.name;
}

TEST(PathSafety, ContainmentFollowsNormalisationAndLinks) {
    TemporaryFolder root;
    const fs::path videos = root.path() / "videos";
    const fs::path outside = root.path() / "outside";
    writeText(videos / "A" / "clip.mp4", "video");
    writeText(outside / "secret.mp4", "not ours");
    // Begins with the same text as videos, so comparing paths as plain strings would wrongly count
    // it as inside.
    writeText(root.path() / "videos-old" / "clip.mp4", "sibling");
    fs::create_directory_symlink(outside, videos / "escape");
    // A link is not refused for being one: this target lies inside videos, so paths through it
    // still count as contained.
    fs::create_directory_symlink(videos / "A", videos / "alias");
    fs::create_symlink(outside / "secret.mp4", videos / "A" / "link.mp4");
    // Points at itself and can never be resolved; a path through it is refused.
    fs::create_symlink(videos / "loop", videos / "loop");
    fs::create_directory_symlink(videos, root.path() / "videos-link");

    struct Case {
        fs::path path;
        fs::path dir;
        bool contained;
    };
    // Paths need not exist: missing parts are judged by where they would be, but links ahead of
    // them are still followed, so "escape/not-there.mp4" is outside. The folder counts as
    // contained in itself. Going up with ".." is fine while the result stays inside, as A/../B
    // does and A/../../outside does not. The last two cases write the folder itself through a link
    // or "..", so it has to be resolved as well.
    const Case cases[] = {
        {videos / "A" / "clip.mp4", videos, true},
        {videos / "A" / "not-yet.mp4", videos, true},
        {videos / "B" / "missing" / "deeper.mp4", videos, true},
        {videos, videos, true},
        {videos / "", videos, true},
        {videos / "." / "A", videos, true},
        {videos / "A" / ".." / "B", videos, true},
        {videos / "A" / ".." / ".." / "outside" / "secret.mp4", videos, false},
        {videos / ".." / "videos-old" / "clip.mp4", videos, false},
        {videos / "escape", videos, false},
        {videos / "escape" / "secret.mp4", videos, false},
        {videos / "escape" / "not-there.mp4", videos, false},
        {videos / "A" / "link.mp4", videos, false},
        {videos / "alias" / "clip.mp4", videos, true},
        {videos / "loop" / "x", videos, false},
        {root.path() / "videos-old" / "clip.mp4", videos, false},
        {root.path() / "videos-old", videos, false},
        {root.path(), videos, false},
        {videos / "A", root.path() / "videos-link", true},
        {videos / "A", outside / ".." / "videos", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathSafety::contained(c.path, c.dir), c.contained) << c.path << " in " << c.dir;
    }
}

}  // namespace
}  // namespace orvane::ext
