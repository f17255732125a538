// Our XML reader on arbitrary bytes: it must fail cleanly or return a tree. Every tree it
// returns is one the binary writer takes (expat hands over well-formed UTF-8 only, and the
// nesting bound is the writer's), and written, read back and written again it gives the very
// same bytes (a byte comparison also holds for NaN reals, which no value equals).

#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/BinaryPlist.h"
#include "common/XmlPlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::plist;
    auto value = readXml(std::span<const std::uint8_t>(data, size));
    if (!value) return 0;
    auto bytes = writeBinary(*value);
    if (!bytes) std::abort();
    auto again = readBinary(*bytes);
    if (!again) std::abort();
    auto rewritten = writeBinary(*again);
    if (!rewritten || *rewritten != *bytes) std::abort();
    return 0;
}
