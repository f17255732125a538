#pragma once
// XML property lists: our own reader on expat's parser, into our value tree.
//
// The document is a <plist> element holding one value (a bare value element is accepted too,
// as the system's readers do). Values: <dict> of <key>/value pairs, <array>, <string>, <data>
// (base64, white space anywhere), <date> ("YYYY-MM-DDTHH:MM:SSZ", any year, read to its exact
// seconds since 2001), <integer> (decimal or 0x hexadecimal, from -2^63 to 2^64-1), <real>
// (decimal, "nan", "inf", "infinity"), <true/> and <false/>; empty forms such as <dict/> and
// <string/> included. Anything else is refused with a message naming the fault and its line:
// unknown elements, text between values, a key without a value or a value without a key, a key
// twice in one dictionary, numbers and dates that do not parse or overflow, bad base64, nesting
// deeper than the binary reader allows, and entity declarations (no property list has them, and
// they are how a document makes itself expand without bound).

#include <cstdint>
#include <span>

#include "common/PlistValue.h"
#include "common/Result.h"

namespace orvane::plist {

Result<Value> readXml(std::span<const std::uint8_t> bytes);

// Reads either format, telling them apart by the binary magic.
Result<Value> readAny(std::span<const std::uint8_t> bytes);

}  // namespace orvane::plist
