#include "common/BinaryPlist.h"

#include <cstring>

#include "common/BinaryPlistFormat.h"
#include "common/BinaryPlistObjectReader.h"

namespace orvane::plist {

bool isBinaryPlist(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= binary::kHeaderSize && std::memcmp(bytes.data(), binary::kMagic, binary::kHeaderSize) == 0;
}

Result<Value> readBinary(std::span<const std::uint8_t> bytes) {
    // Kept by each thread between reads: reading a large list again reuses its memory.
    thread_local binary::ReaderScratch scratch;
    binary::ObjectReader reader(bytes, scratch);
    Value root;
    if (!reader.open() || !reader.readValue(reader.top(), 0, root))
        return commonError("Invalid binary property list: " + reader.error());
    return root;
}

}  // namespace orvane::plist
