/*
 * Checks how raw command-line bytes become well-formed UTF-8 text, first for the repair itself and
 * then for the argument decoding that applies it.
 */
#include "host/cli/CommandLineArguments.h"
#include "host/cli/Utf8Repair.h"

#include <gtest/gtest.h>

namespace orvane::host {
namespace {

TEST(Utf8Repair, IllFormedUtf8IsRepairedPartByPart) {
    const std::string r = "\xEF\xBF\xBD";
    // A sequence cut short gives one mark: E2 82 before "A" becomes one mark and "A". Bytes that
    // cannot begin a character together are replaced singly, so C0 AF gives two marks and F4 90 80
    // 80, beyond the last code point, gives four.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"apply", "apply"},
        {"", ""},
        {"\xC3\xA9t\xC3\xA9 \xE6\x9C\xAA", "\xC3\xA9t\xC3\xA9 \xE6\x9C\xAA"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xFF", r},
        {"a\xC3", "a" + r},
        {"\xE2\x82" "A", r + "A"},
        {"\xC0\xAF", r + r},
        {"\xED\xA0\x80", r + r + r},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xF0\x9F\x98" "x\xE6\x9C\xAA", r + "x\xE6\x9C\xAA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(Utf8Repair::repaired(c.bytes), c.text);
    }
}

TEST(CommandLineArguments, DecodeSkipsTheProgramName) {
    char program[] = "OrvaneWallpaperHost";
    char command[] = "apply";
    char request[] = "{\xFF}";
    char* argv[] = {program, command, request, nullptr};
    EXPECT_EQ(CommandLineArguments::decode(3, argv), (std::vector<std::string>{"apply", "{\xEF\xBF\xBD}"}));
    // With the program name alone the result is empty.
    EXPECT_TRUE(CommandLineArguments::decode(1, argv).empty());
}

}  // namespace
}  // namespace orvane::host
