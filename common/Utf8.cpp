/*
 * Steps through text one UTF-8 sequence at a time: the lead byte fixes the length and the range of
 * the second byte, and validation stops at the first sequence that does not fit.
 */
#include "common/Utf8.h"

namespace orvane::utf8 {
namespace {

struct Lead {
    std::size_t length;  // 0: not a lead byte
    unsigned char low;   // range of the second byte; the others are 0x80-0xBF
    unsigned char high;
};

// The narrowed ranges refuse what the length alone would let through: E0 followed by 80-9F is
// overlong, ED followed by A0-BF is a surrogate, and F4 followed by 90 or more is above U+10FFFF.
Lead leadOf(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
    if (byte == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

Sequence sequenceAt(std::string_view text, std::size_t index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x80) return {1, true};
    const Lead lead = leadOf(byte);
    if (lead.length == 0) return {1, false};
    std::size_t end = index + 1;
    // E2 82 41 stops at the 41 and gives length 2, ill formed, so the next sequence starts at the
    // 41.
    for (std::size_t n = 1; n < lead.length && end < text.size(); ++n, ++end) {
        const auto next = static_cast<unsigned char>(text[end]);
        const unsigned char low = n == 1 ? lead.low : 0x80;
        const unsigned char high = n == 1 ? lead.high : 0xBF;
        if (next < low || next > high) break;
    }
    const std::size_t length = end - index;
    return {length, length == lead.length};
}

bool isValid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Sequence sequence = sequenceAt(text, i);
        if (!sequence.wellFormed) return false;
        i += sequence.length;
    }
    return true;
}

}  // namespace orvane::utf8
