// The host tool writes the video record ("metadata.json"); the extension's library reads it.
// Each side has its own code for the JSON, so this checks that the library takes what staging
// writes, field by field, and that its scan lists the staged folder.

#include <gtest/gtest.h>

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/VideoLibrary.h"
#include "common/AtomicFile.h"
#include "host/staging/LockScreenVideoLibrary.h"
#include "tests/host_staging/StagingFixtures.h"

namespace orvane::test {
namespace {

TEST(StagedRecordRead, TheExtensionsLibraryReadsTheRecordThatStagingWrites) {
    const TemporaryFolder folder;
    const auto documents = folder / "Documents";
    auto slot = host::LockScreenVideoLibrary::prepare(StagingFixtures::shared().clip, kRequestID, "Morning \"Waves\" / 朝",
                                                      {}, documents);
    ASSERT_TRUE(slot.ok()) << slot.error().message;

    auto text = readTextFile(documents / "videos" / *slot / "metadata.json");
    ASSERT_TRUE(text.ok()) << text.error().message;
    const auto record = ext::decodeVideoEntry(*text);
    ASSERT_TRUE(record.has_value()) << *text;
    EXPECT_EQ(record->id, *slot);
    EXPECT_EQ(record->name, "Morning \"Waves\" / 朝");
    EXPECT_EQ(record->filename, "video.mp4");
    EXPECT_NEAR(record->duration, 1.0, 0.05);
    EXPECT_EQ(record->fps, 30.0);
    EXPECT_EQ(record->resolution.width, 64);
    EXPECT_EQ(record->resolution.height, 48);
    EXPECT_GT(record->dateAdded, 0);
    EXPECT_FALSE(record->variants.has_value());

    // The scan finds the staged folder valid and lists it as recorded.
    ext::ExtensionLog log(documents);
    ext::VideoLibrary library(documents, log);
    library.scan();
    const auto videos = library.videos();
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos.front(), *record);
}

}  // namespace
}  // namespace orvane::test
