/*
 * Parses JSON text, looks up typed members and writes values back as compact text. Failures to
 * parse or write come back as a Result, while a lookup answers a missing key and a value of the
 * wrong type alike, with nothing. The lookups by type all go through member(). Writing runs a
 * single Writer, which keeps its own stack of open containers and appends to one string; scalars
 * go through appendInteger, appendNumber and appendString.
 */
#include "common/Json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Utf8.h"

namespace orvane::json {

Result<Json> parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // Only the library's own exceptions become an Error; others, such as std::bad_alloc, pass
        // through to the caller.
        return commonError(e.what());
    }
}

// The pointer leads into object itself, so it holds only while that object lives and the entry
// stays in it. A value that is not an object has no members, which is not an error.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> stringMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> boolMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<double> numberMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    // True for integers as well, so 5 gives 5.0; whole numbers beyond 2^53 may be rounded.
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::int64_t> integerValue(const Json& value) {
    // is_number_integer() also holds for unsigned values, hence the second test. The parser stores
    // non-negative integers as unsigned, so a parsed 7 takes the next branch and -7 this one.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        // 9223372036854775807 passes; one more has no int64 form and gives nothing instead of
        // wrapping to a negative number.
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        const double real = value.get<double>();
        // 2^63 itself is out of range; -2^63 is the smallest int64.
        constexpr double kLimit = 9223372036854775808.0;
        // The range must be checked before the cast, since converting an out-of-range double is
        // undefined. 5e2 gives 500, 3.5 gives nothing.
        if (!std::isfinite(real) || std::trunc(real) != real || real < -kLimit || real >= kLimit) return std::nullopt;
        return static_cast<std::int64_t>(real);
    }
    return std::nullopt;
}

std::optional<std::int64_t> integerMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    return integerValue(*value);
}

namespace {

// Beyond this magnitude whole numbers keep the exponent form, as "1e+21", instead of a
// long run of zeros that carries no more precision.
constexpr double kLargestPlainWholeNumber = 1e21;

template <typename Number>
void appendInteger(std::string& out, Number value) {
    // The longest 64-bit values, signed or unsigned, take 20 characters.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendNumber(std::string& out, double value) {
    if (value == 0.0) {
        out += '0';  // also for -0.0: a sign on zero is not a number a reader cares about
        return;
    }
    char buffer[400];
    // Without a format, to_chars picks the shorter form, so 100000 would come out as "1e+05"; the
    // fixed form keeps it "100000". Fractions such as 0.5 take the other branch, with the fewest
    // digits that read back as the same double.
    const bool whole = std::trunc(value) == value && std::fabs(value) < kLargestPlainWholeNumber;
    const auto result = whole ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                              : std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

bool appendString(std::string& out, std::string_view text, const WriteOptions& options) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    // No increment here, because a step covers one ASCII byte or a whole multi-byte sequence.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // Well-formed sequences are copied unescaped. A broken one stops the write with false
            // and leaves out half filled, so the caller must discard it.
            const utf8::Sequence sequence = utf8::sequenceAt(text, i);
            if (!sequence.wellFormed) return false;
            out.append(text.substr(i, sequence.length));
            i += sequence.length;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '/':
                out += options.escapeSlash ? "\\/" : "/";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return true;
}

// Writes one value; a non-empty container only gets its opening bracket and is pushed on
// the stack, so that nesting depth costs heap, not call stack.
class Writer {
public:
    explicit Writer(WriteOptions options) : options_(options) {}

    // For {"a":[1,2]}, begin() writes "{" and pushes the object; the loop writes "a": and begin()
    // pushes the array with "[". The array is now on top, so 1, a comma and 2 follow, then "]" and
    // a pop, and the object, at its end, gets "}". A scalar root never enters the loop. The output
    // string is moved out, so a Writer serves one run.
    Result<std::string> run(const Json& root) {
        if (!begin(root)) return failure_.value();
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.position == frame.container->cend()) {
                out_ += frame.container->is_object() ? '}' : ']';
                stack_.pop_back();
                continue;
            }
            if (!frame.first) out_ += ',';
            frame.first = false;
            // Advances the stored position before begin() can push a child, so the loop resumes at
            // the next element once the child is closed.
            const auto position = frame.position++;
            if (frame.container->is_object()) {
                if (!appendString(out_, position.key(), options_)) return invalidUtf8("an object key");
                out_ += ':';
            }
            if (!begin(*position)) return failure_.value();  // may grow the stack: frame is stale now
        }
        return std::move(out_);
    }

private:
    struct Frame {
        // Pointer and iterator both refer to the caller's tree, which must stay unchanged during
        // the run.
        const Json* container;
        Json::const_iterator position;
        bool first = true;
    };

    // Returns false only after setting failure_, which run() relies on when it calls value(). True
    // means a scalar is complete or a container has been opened.
    bool begin(const Json& value) {
        switch (value.type()) {
            case Json::value_t::null: out_ += "null"; return true;
            case Json::value_t::boolean: out_ += value.get<bool>() ? "true" : "false"; return true;
            case Json::value_t::number_integer: appendInteger(out_, value.get<std::int64_t>()); return true;
            case Json::value_t::number_unsigned: appendInteger(out_, value.get<std::uint64_t>()); return true;
            case Json::value_t::number_float: {
                const double real = value.get<double>();
                // JSON has no infinity or NaN, so the whole write fails rather than putting out
                // text that no parser would accept.
                if (!std::isfinite(real)) {
                    failure_ = commonError("JSON cannot hold the number " + std::to_string(real));
                    return false;
                }
                appendNumber(out_, real);
                return true;
            }
            case Json::value_t::string:
                if (!appendString(out_, value.get_ref<const std::string&>(), options_)) {
                    failure_ = invalidUtf8("a string");
                    return false;
                }
                return true;
            case Json::value_t::array:
            case Json::value_t::object:
                out_ += value.is_object() ? '{' : '[';
                // An empty container is pushed too; the next turn finds it at its end and closes
                // it, giving "[]" or "{}".
                stack_.push_back(Frame{&value, value.cbegin()});
                return true;
            case Json::value_t::binary:
            case Json::value_t::discarded: break;
        }
        failure_ = commonError("JSON has no text form for a value of type " + std::string(value.type_name()));
        return false;
    }

    static Error invalidUtf8(const std::string& what) { return commonError("JSON text: " + what + " is not valid UTF-8"); }

    WriteOptions options_;
    std::string out_;
    std::vector<Frame> stack_;
    std::optional<Error> failure_;
};

}  // namespace

Result<std::string> write(const Json& value, WriteOptions options) { return Writer(options).run(value); }

// Gives the same text as write() for a finite double. The finite check sits in Writer::begin(), so
// infinity comes out here as "inf".
std::string formatNumber(double value) {
    std::string out;
    appendNumber(out, value);
    return out;
}

}  // namespace orvane::json
