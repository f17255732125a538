#pragma once
// JSON: parsing with nlohmann/json behind strict typed accessors, and our own writer with
// the system's rules: compact, whole numbers without a fraction ("1920", "0"), other
// numbers in the shortest form that reads back to the same double, non-ASCII characters
// as UTF-8, and "/" written as "\/" when the caller asks for it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/Result.h"

namespace orvane::json {

using Json = nlohmann::json;

// Parses a complete JSON text. The error message is the parser's own description.
Result<Json> parse(std::string_view text);

// Typed look-ups that treat a value of another JSON type as missing.
const Json* member(const Json& object, std::string_view key);
std::optional<std::string> stringMember(const Json& object, std::string_view key);
std::optional<bool> boolMember(const Json& object, std::string_view key);
std::optional<double> numberMember(const Json& object, std::string_view key);
// A number that is a whole number (an integer, or a real without fraction) within int64.
std::optional<std::int64_t> integerMember(const Json& object, std::string_view key);
// The same rule for a value on its own (an array element).
std::optional<std::int64_t> integerValue(const Json& value);

struct WriteOptions {
    bool escapeSlash = false;
};

// Serialises compactly; fails for a string that is not valid UTF-8 or a number that is
// not finite.
Result<std::string> write(const Json& value, WriteOptions options = {});

// The number rule on its own: "1920" for whole numbers, else the shortest round-trip form.
std::string formatNumber(double value);

}  // namespace orvane::json
