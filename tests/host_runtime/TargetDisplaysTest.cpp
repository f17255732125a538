// The choice of target displays against the online ones and the displays file.

#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "HostFixture.h"
#include "host/runtime/TargetDisplays.h"

namespace orvane::testing {
namespace {

using platform::system::Display;
using TargetDisplaysTest = HostFixture;

// The displays are handed in as a Result, so neither the selection rules nor the failed listing at
// the end depend on the displays file.
TEST(TargetDisplays, SelectionAgainstTheOnlineDisplays) {
    auto display = [](std::uint32_t number, std::string uuid) {
        Display d;
        d.number = number;
        d.uuid = std::move(uuid);
        return d;
    };
    // Display 3 has an empty UUID: it is online but adds nothing to the result.
    const std::vector<Display> online = {display(1, kDisplay1), display(2, kDisplay2), display(3, "")};
    using Selection = std::optional<std::vector<std::uint32_t>>;
    struct Case {
        const char* name;
        Selection selection;
        std::vector<Display> displays;
        // Holds the UUIDs for a success or the message for a failure; the alternative it holds
        // picks the branch in the loop.
        std::variant<std::vector<std::string>, std::string> expected;
    };
    // A selection fails as a whole: {1, 5} gives an error, not display 1 alone. An empty list
    // without a selection has a shorter message, since there is no choice to make again.
    const std::vector<Case> cases = {
        {"every display, nameless one skipped", std::nullopt, online, std::vector<std::string>{kDisplay1, kDisplay2}},
        {"system order, not the selection's", Selection(std::vector<std::uint32_t>{2, 1}), online, std::vector<std::string>{kDisplay1, kDisplay2}},
        {"one display", Selection(std::vector<std::uint32_t>{2}), online, std::vector<std::string>{kDisplay2}},
        {"a display that is not online", Selection(std::vector<std::uint32_t>{5}), online, std::string("目标显示器已断开，请重新选择应用范围")},
        {"one of two not online", Selection(std::vector<std::uint32_t>{1, 5}), online, std::string("目标显示器已断开，请重新选择应用范围")},
        {"nothing online", std::nullopt, {}, std::string("目标显示器已断开")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = host::TargetDisplays::displayUUIDs(c.selection, Result<std::vector<Display>>(c.displays));
        if (auto* uuids = std::get_if<std::vector<std::string>>(&c.expected)) {
            ASSERT_TRUE(result.ok()) << result.error().message;
            EXPECT_EQ(*result, *uuids);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message, std::get<std::string>(c.expected));
        }
    }
    // The cause "no displays" is replaced by the function's own message.
    auto unreadable = host::TargetDisplays::displayUUIDs(std::nullopt, Result<std::vector<Display>>(commonError("no displays")));
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().message, "无法读取目标显示器");
}

// Without a list as second argument, the displays are read from displays.json in the fixture's
// home.
TEST_F(TargetDisplaysTest, DisplaysComeFromTheDisplaysFile) {
    auto uuids = host::TargetDisplays::displayUUIDs(std::vector<std::uint32_t>{2});
    ASSERT_TRUE(uuids.ok()) << uuids.error().message;
    EXPECT_EQ(*uuids, std::vector<std::string>{kDisplay2});
    // This is valid JSON with a number where the list belongs, so the shape is refused, not the
    // syntax. The temporary stream closes at the end of the statement, which puts the text on disk
    // before the next call reads it.
    std::ofstream(home() / "displays.json") << "{\"displays\": 3}";
    auto broken = host::TargetDisplays::displayUUIDs(std::nullopt);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().message, "无法读取目标显示器");
}

}  // namespace
}  // namespace orvane::testing
