// The host tool's locations follow HOME at every call.

#include <gtest/gtest.h>

#include "host/runtime/HostLocations.h"
#include "tests/fixtures/ScopedEnvironment.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::testing {
namespace {

namespace locations = host::HostLocations;
using orvane::test::ScopedEnvironment;
using orvane::test::TemporaryFolder;

// Points HOME at two temporary folders in turn within one process and compares each location with
// a path built from the current folder. A location remembered from the first pass would still name
// the first folder during the second and fail there. Both folders exist for the whole test, so
// their paths are sure to differ.
TEST(HostLocations, FollowHomeWhenAsked) {
    TemporaryFolder first;
    TemporaryFolder second;
    for (const auto* home : {&first, &second}) {
        ScopedEnvironment setting("HOME", home->path().c_str());
        const auto support = home->path() / "Library/Application Support";
        EXPECT_EQ(locations::home(), home->path());
        EXPECT_EQ(locations::documents(),
                  home->path() / "Library/Containers/com.quorlane.orvane.wallpaperhost.extension/Data/Documents");
        EXPECT_EQ(locations::index(), support / "com.apple.wallpaper/Store/Index.plist");
        EXPECT_EQ(locations::journal(), support / "Orvane/LockScreen/transaction.plist");
        EXPECT_EQ(locations::lockFile(), support / "Orvane/LockScreen/operation.lock");
    }
}

}  // namespace
}  // namespace orvane::testing
