/*
 * Checks UTF-8 one sequence at a time: how many bytes the first sequence covers, whether it is
 * well formed, and whether a whole text is valid. Each well-formed table entry is exactly one
 * character, so the verdicts on the sequence and on the text must agree.
 */
#include "common/Utf8.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace orvane {
namespace {

struct SequenceCase {
    std::string_view text;
    std::size_t length;
    bool wellFormed;
};

TEST(Utf8, TellsTheFirstSequenceAndItsMaximalIllFormedPart) {
    // For an ill-formed start, the length is the longest prefix that could still begin a
    // character, and at least 1. E2 82 may open a three-byte character, so an "A" after it gives
    // 2; ED cannot be followed by A0, which gives 1. The literal before "A" is split because the
    // hex escape would otherwise take in the A as a digit.
    const std::vector<SequenceCase> cases = {
        {"A", 1, true},
        {"\xC3\xA9", 2, true},
        {"\xE2\x82\xAC", 3, true},
        {"\xF0\x9F\x98\x80", 4, true},
        {"\xF4\x8F\xBF\xBF", 4, true},          // U+10FFFF
        {"\xC0\x80", 1, false},                 // overlong NUL
        {"\xE0\x80\x80", 1, false},             // overlong three-byte form
        {"\xED\xA0\x80", 1, false},             // surrogate
        {"\xF4\x90\x80\x80", 1, false},         // above U+10FFFF
        {"\xF5\x80", 1, false},                 // never a lead byte
        {"\x80", 1, false},                     // lone continuation
        {"\xE2\x82" "A", 2, false},             // cut short by the next character
        {"\xF0\x9F\x98", 3, false},             // cut short by the end
    };
    for (const auto& c : cases) {
        const auto sequence = utf8::sequenceAt(c.text, 0);
        EXPECT_EQ(sequence.length, c.length) << testing::PrintToString(c.text);
        EXPECT_EQ(sequence.wellFormed, c.wellFormed) << testing::PrintToString(c.text);
        EXPECT_EQ(utf8::isValid(c.text), c.wellFormed) << testing::PrintToString(c.text);
    }
    EXPECT_TRUE(utf8::isValid(""));
    EXPECT_TRUE(utf8::isValid("plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(utf8::isValid("fine until the end \xC3"));
}

}  // namespace
}  // namespace orvane
