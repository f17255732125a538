/*
 * Converts UUIDs between 16 bytes and their 36-character text, and makes random ones from the
 * kernel, falling back to a device file and aborting when neither source delivers.
 */
#include "common/Uuid.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace orvane {

namespace {

constexpr std::size_t kTextLength = 36;

// Offsets in the text; text() puts the same hyphens before bytes 4, 6, 8 and 10.
bool isHyphenPosition(std::size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string text(const Uuid::Bytes& bytes, const char* digits) {
    std::string out;
    out.reserve(kTextLength);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

// getrandom may be interrupted by a signal or return less than asked, so the loop goes on from
// what is filled. After any other error random() fills the whole buffer again from the device.
bool fillFromGetrandom(std::uint8_t* data, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = getrandom(data + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

// For kernels or sandboxes without getrandom(2).
bool fillFromUrandom(std::uint8_t* data, std::size_t size) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(fd, data + filled, size - filled);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 bytes must end the loop too, or it would spin forever; the short count then
        // reports failure.
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return filled == size;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view input) {
    if (input.size() != kTextLength) return std::nullopt;
    Bytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (input[i] != '-') return std::nullopt;
            continue;
        }
        const int value = hexValue(input[i]);
        if (value < 0) return std::nullopt;
        // The first digit of a pair is the high half: "4f" stores 0x40, then adds 0x0F. Hyphens do
        // not advance nibble, and the length check leaves exactly 32 digits, so the index stays
        // below 16.
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? value << 4 : value));
        ++nibble;
    }
    return Uuid(bytes);
}

Uuid Uuid::random() {
    Bytes bytes{};
    if (!fillFromGetrandom(bytes.data(), bytes.size()) && !fillFromUrandom(bytes.data(), bytes.size())) {
        // An identifier from a predictable source could collide with or guess another; there
        // is no safe value to return.
        std::fputs("Uuid::random: the system's random source is unavailable\n", stderr);
        std::abort();
    }
    // Only the fixed bits are replaced: 0xAB becomes 0x4B here and 0xFF becomes 0xBF in byte 8,
    // which leaves 122 random bits.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::string Uuid::upperText() const { return text(bytes_, "0123456789ABCDEF"); }
std::string Uuid::lowerText() const { return text(bytes_, "0123456789abcdef"); }

}  // namespace orvane
