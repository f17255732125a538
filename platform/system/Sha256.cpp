/*
 * Hashes a byte string in one OpenSSL call and spells the digest in hexadecimal.
 */
#include "platform/system/Sha256.h"

#include <openssl/sha.h>

#include <array>

namespace orvane::platform::system {

std::string sha256Hex(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (unsigned char byte : digest) {
        // The high half goes first, so the byte 0xaf becomes "af"; unsigned bytes keep both
        // indexes within 0 to 15.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

}  // namespace orvane::platform::system
