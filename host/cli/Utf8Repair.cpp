#include "host/cli/Utf8Repair.h"

namespace orvane::host::Utf8Repair {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Lead {
    int length;            // 0: not a lead byte
    unsigned char low;     // range of the second byte
    unsigned char high;
};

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

std::string repaired(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        const Lead lead = leadOf(byte);
        std::size_t end = i + 1;
        for (int n = 1; lead.length && n < lead.length && end < bytes.size(); ++n, ++end) {
            const auto next = static_cast<unsigned char>(bytes[end]);
            const unsigned char low = n == 1 ? lead.low : 0x80;
            const unsigned char high = n == 1 ? lead.high : 0xBF;
            if (next < low || next > high) break;
        }
        if (lead.length && end - i == static_cast<std::size_t>(lead.length)) {
            text.append(bytes.substr(i, end - i));
        } else {
            text.append(kReplacement);
        }
        i = end;
    }
    return text;
}

}  // namespace orvane::host::Utf8Repair
