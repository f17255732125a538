// The XML reader (libplist and our conversion) on arbitrary bytes: it must fail cleanly or
// return a tree; a tree that our writer accepts must read back to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/BinaryPlist.h"
#include "common/XmlPlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::plist;
    auto value = readAny(std::span<const std::uint8_t>(data, size));
    if (!value) return 0;
    // libplist does not check that strings are UTF-8, so the writer may refuse some trees.
    auto bytes = writeBinary(*value);
    if (!bytes) return 0;
    // Read back and written again, the tree gives the very same bytes (a byte comparison
    // also holds for NaN reals, which no value equals).
    auto again = readBinary(*bytes);
    if (!again) std::abort();
    auto rewritten = writeBinary(*again);
    if (!rewritten || *rewritten != *bytes) std::abort();
    return 0;
}
