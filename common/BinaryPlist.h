#pragma once
// Binary property lists ("bplist00", format version 1.0): our own reader and writer.
//
// The reader accepts every object type and every integer and offset width, reals of 4 and
// 8 bytes, ASCII and UTF-16 strings and shared objects; malformed input (bad offsets,
// cycles, truncated tables, absurd counts) is an error with a clear message.
// The writer produces the smallest widths, stores strings as ASCII when they are ASCII and
// as UTF-16 otherwise, and keeps dictionary key order.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/PlistValue.h"
#include "common/Result.h"

namespace orvane::plist {

bool isBinaryPlist(std::span<const std::uint8_t> bytes);

Result<Value> readBinary(std::span<const std::uint8_t> bytes);

// `leadingBytes` zero bytes come first: room for a header that frames the list.
Result<std::vector<std::uint8_t>> writeBinary(const Value& root, std::size_t leadingBytes = 0);
// The same for a dictionary at the root, without first copying it into a value.
Result<std::vector<std::uint8_t>> writeBinary(const Dictionary& root);

}  // namespace orvane::plist
