#pragma once
// Our value tree through libplist: the XML reader uses it, and tests and benchmarks use
// libplist as an independent reader and writer to compare the binary codec against.

#include <cstdint>
#include <span>
#include <vector>

#include "common/PlistValue.h"
#include "common/Result.h"

namespace orvane::plist {

enum class LibplistFormat { Binary, Xml };

// Parses a binary or XML property list with libplist into our tree. Dates come back with
// libplist's precision (whole microseconds).
Result<Value> readWithLibplist(std::span<const std::uint8_t> bytes);

// Serialises our tree with libplist. Fails for what libplist cannot hold (dates beyond its
// 32-bit seconds, keys or strings with NUL characters).
Result<std::vector<std::uint8_t>> writeWithLibplist(const Value& root, LibplistFormat format);

}  // namespace orvane::plist
