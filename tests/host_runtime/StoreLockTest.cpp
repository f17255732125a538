// The store lock: the body runs under it, a lock held elsewhere refuses at once, and the file
// is left as it was.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "HostFixture.h"
#include "host/runtime/HostError.h"
#include "host/runtime/StoreLock.h"

namespace orvane::testing {
namespace {

using StoreLockTest = HostFixture;

TEST_F(StoreLockTest, StoreLockRunsTheBodyAndLeavesTheFileAlone) {
    auto value = host::withStoreLock([]() -> Result<int> { return 42; }, lockFile());
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, 42);
    struct stat status {};
    ASSERT_EQ(::stat(lockFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, 0);

    // A failing body passes its failure on and still releases the lock.
    auto failed = host::withStoreLock([]() -> Result<void> { return host::HostError::failure("body"); }, lockFile());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "body");
    EXPECT_TRUE(host::withStoreLock([]() -> Result<void> { return {}; }, lockFile()).ok());
}

TEST_F(StoreLockTest, StoreLockHeldElsewhereFailsAtOnceWithoutRunningTheBody) {
    std::filesystem::create_directories(lockFile().parent_path());
    // flock belongs to the open file, so a second open of the same file competes like
    // another process would.
    const int other = ::open(lockFile().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    bool ran = false;
    auto result = host::withStoreLock([&]() -> Result<void> { ran = true; return {}; }, lockFile());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "另一个壁纸操作正在进行，请稍后重试");
    EXPECT_FALSE(ran);
    ::close(other);
    EXPECT_TRUE(host::withStoreLock([]() -> Result<void> { return {}; }, lockFile()).ok());
}

TEST_F(StoreLockTest, StoreLockThatCannotBeOpenedFails) {
    std::filesystem::create_directories(lockFile());  // a folder where the file should be
    auto result = host::withStoreLock([]() -> Result<void> { return {}; }, lockFile());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "无法获取动态锁屏配置锁");
}

}  // namespace
}  // namespace orvane::testing
