/*
 * Checks how the display list of a request is read: no list stands for every display, a valid list
 * becomes distinct ascending numbers, and anything else is refused with one fixed error.
 */
#include "host/store/WallpaperDisplaySelection.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::host {
namespace {

using Selection = WallpaperDisplaySelection::Selection;

TEST(WallpaperDisplaySelection, AbsentOrNullMeansEveryDisplay) {
    // A null pointer means the key is absent, while a pointer to a JSON null means it was given
    // without a value; both yield a success that holds no selection.
    auto absent = WallpaperDisplaySelection::parse(nullptr);
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent->has_value());
    const json::Json null = nullptr;
    auto none = WallpaperDisplaySelection::parse(&null);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
}

TEST(WallpaperDisplaySelection, AcceptsWholeDisplayNumbersDistinctAndAscending) {
    // Numbers count by value and not by spelling, so 1.0 and 3e0 are read as 1 and 3. The largest
    // accepted id is 4294967295, the top of the unsigned 32-bit range.
    const struct {
        const char* text;
        Selection expected;
    } cases[] = {
        {"[2, 1, 2]", {1, 2}},
        {"[1]", {1}},
        {"[1.0, 3e0]", {1, 3}},
        {"[4294967295]", {4294967295u}},
        {"[69734662, 1]", {1, 69734662}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = json::Json::parse(c.text);
        auto selection = WallpaperDisplaySelection::parse(&value);
        ASSERT_TRUE(selection.ok()) << selection.error().message;
        ASSERT_TRUE(selection->has_value());
        EXPECT_EQ(**selection, c.expected);
    }
}

TEST(WallpaperDisplaySelection, RefusesAnythingButANonEmptyListOfDisplayNumbers) {
    // Zero is refused, and so is 4294967296, which would wrap to 0 in 32 bits. Booleans do not
    // pass as 0 or 1, and one bad item spoils a list that also holds a good one, as in [1, "2"].
    const char* cases[] = {
        "[]",   "[0]",  "[1.5]",       "[true]",   "[false]",       "[4294967296]", "[18446744073709551615]",
        "[-1]", "\"1\"", "1",          "{\"a\":1}", "[1, \"2\"]",   "[null]",       "[[1]]",
        "[0.5]", "[4294967295.5]", "[1e300]",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const auto value = json::Json::parse(text);
        auto selection = WallpaperDisplaySelection::parse(&value);
        ASSERT_FALSE(selection.ok());
        EXPECT_EQ(selection.error().domain, "OrvaneWallpaper");
        EXPECT_EQ(selection.error().code, 1);
        EXPECT_EQ(selection.error().message, "请选择有效的目标显示器");
    }
}

}  // namespace
}  // namespace orvane::host
