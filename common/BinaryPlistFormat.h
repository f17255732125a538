#pragma once
// The layout of a binary property list ("bplist00") that the reader and the writer share: the
// header, the trailer, the object markers and the depth both refuse to go beyond.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvane::plist::binary {

inline constexpr std::uint8_t kMagic[8] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
inline constexpr std::size_t kHeaderSize = sizeof(kMagic);
inline constexpr std::size_t kTrailerSize = 32;

// Deeper trees than this are refused on both sides: no property list the system handles
// comes near it, and the recursion stays far from the stack's end.
inline constexpr unsigned kMaxDepth = 512;

enum Marker : std::uint8_t {
    kFalse = 0x08,
    kTrue = 0x09,
    kInt = 0x10,
    kReal = 0x20,
    kDate = 0x33,
    kData = 0x40,
    kAscii = 0x50,
    kUtf16 = 0x60,
    kUid = 0x80,
    kArray = 0xA0,
    kSet = 0xC0,
    kDict = 0xD0,
};

// Whether text can be an ASCII string object: every byte below 0x80. Eight bytes at a time,
// as every string of a large list passes through here.
inline bool isAscii(std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t bits = 0;
    while (n >= 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, p, 8);
        bits |= chunk;
        p += 8;
        n -= 8;
    }
    while (n > 0) {
        bits |= static_cast<std::uint8_t>(*p++);
        --n;
    }
    return (bits & 0x8080808080808080ull) == 0;
}

}  // namespace orvane::plist::binary
