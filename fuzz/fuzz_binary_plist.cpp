// The binary reader on arbitrary bytes: it must fail cleanly or return a tree that our
// writer accepts and that reads back to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/BinaryPlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::plist;
    auto value = readBinary(std::span<const std::uint8_t>(data, size));
    if (!value) return 0;
    auto bytes = writeBinary(*value);
    // Everything the reader produces is valid UTF-8 with distinct keys, so it must write.
    if (!bytes) std::abort();
    // Read back and written again, the tree gives the very same bytes (a byte comparison
    // also holds for NaN reals, which no value equals).
    auto again = readBinary(*bytes);
    if (!again) std::abort();
    auto rewritten = writeBinary(*again);
    if (!rewritten || *rewritten != *bytes) std::abort();
    return 0;
}
