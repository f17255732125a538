/*
 * Implements the ordered dictionary and the equality of property-list trees. Look-ups, replacement
 * and removal scan the entries from the front with one shared key comparison, so the first
 * matching key counts. Equality recurses between deepEqual and the dictionary operator, with
 * numbers taking their own path so that integers and reals can be compared by value.
 */
#include "common/PlistValue.h"

#include <cmath>
#include <cstring>

namespace orvane::plist {

// There is no default case, so compilers can warn about a newly added kind; the last line answers
// values outside the enumeration.
std::string_view kindName(Kind kind) {
    switch (kind) {
        case Kind::Boolean: return "boolean";
        case Kind::Integer: return "integer";
        case Kind::Real: return "real";
        case Kind::Date: return "date";
        case Kind::Data: return "data";
        case Kind::String: return "string";
        case Kind::Array: return "array";
        case Kind::Dictionary: return "dictionary";
        case Kind::Uid: return "uid";
    }
    return "unknown";
}

namespace {

// Key comparison for the linear look-ups. Large dictionaries (spaces, displays) have keys of
// one length (UUIDs), so the length alone rarely tells them apart; comparing the first eight
// bytes in place does, without a call to compare the rest.
inline bool sameKey(const std::string& a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    // The lengths are equal here, so both buffers hold at least eight bytes. memcpy allows
    // unaligned addresses, and for exactly eight bytes the memcmp covers zero bytes and reports
    // equality.
    if (n >= 8) {
        std::uint64_t x, y;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, q, 8);
        return x == y && std::memcmp(p + 8, q + 8, n - 8) == 0;
    }
    // Shorter keys go byte by byte, as an eight-byte load would read past their end.
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != q[i]) return false;
    }
    return true;
}

}  // namespace

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
    entries_.reserve(entries.size());
    // A repeated key keeps its first position and takes its last value: {a:1, b:2, a:3} becomes
    // a:3, b:2.
    for (const auto& entry : entries) set(entry.first, entry.second);
}

const Value* Dictionary::find(std::string_view key) const {
    for (const auto& entry : entries_) {
        if (sameKey(entry.first, key)) return &entry.second;
    }
    return nullptr;
}

Value* Dictionary::find(std::string_view key) {
    for (auto& entry : entries_) {
        if (sameKey(entry.first, key)) return &entry.second;
    }
    return nullptr;
}

const Dictionary* Dictionary::childDictionary(std::string_view key) const {
    const Value* value = find(key);
    return value ? value->dictionary() : nullptr;
}

Dictionary* Dictionary::childDictionary(std::string_view key) {
    Value* value = find(key);
    return value ? value->dictionary() : nullptr;
}

void Dictionary::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    // Growing may move the entries, so pointers from an earlier find must not be used afterwards.
    entries_.emplace_back(std::move(key), std::move(value));
}

// If the key is already present, find keeps returning the earlier entry, while size counts both.
void Dictionary::append(std::string key, Value value) { entries_.emplace_back(std::move(key), std::move(value)); }

bool Dictionary::erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (sameKey(it->first, key)) {
            // Later entries move up by one, which keeps their order but invalidates pointers and
            // iterators from here on.
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

namespace {

// Compares an integer with a real exactly: a double equals an integer only when it has
// no fraction and converts back to the very same whole number.
bool integerEqualsReal(const Integer& i, double r) {
    // Also rules out NaN and infinities before the casts below, which are undefined for values out
    // of range.
    if (!std::isfinite(r) || std::trunc(r) != r) return false;
    if (i.isNegative()) {
        // The lower bound, -2^63, is itself a valid integer and so is allowed; the upper bound in
        // the unsigned branch, 2^64, is not.
        if (r < -9223372036854775808.0 || r >= 0) return false;
        return static_cast<std::int64_t>(r) == i.signedValue();
    }
    if (r < 0 || r >= 18446744073709551616.0) return false;
    // Converting the real rather than the integer keeps this exact: 9007199254740993 would round
    // to 9007199254740992.0 as a double and wrongly match it, whereas here the two whole numbers
    // differ.
    return static_cast<std::uint64_t>(r) == i.bits;
}

// Both values must be numbers: when one is not an integer, its real pointer is dereferenced
// unchecked.
bool numbersEqual(const Value& a, const Value& b) {
    const Integer* ia = a.integer();
    const Integer* ib = b.integer();
    if (ia && ib) return *ia == *ib;
    if (ia) return integerEqualsReal(*ia, *b.real());
    if (ib) return integerEqualsReal(*ib, *a.real());
    return *a.real() == *b.real();
}

}  // namespace

bool operator==(const Dictionary& a, const Dictionary& b) {
    // With distinct keys, equal sizes and every key of a found in b mean the same key set, so b
    // needs no scan of its own.
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
        const Value* other = b.find(key);
        if (!other || !deepEqual(value, *other)) return false;
    }
    return true;
}

bool deepEqual(const Value& a, const Value& b) {
    // Comes before the kind check, so integer 1 equals real 1.0, while boolean true and integer 1
    // differ by kind.
    if (a.isNumber() && b.isNumber()) return numbersEqual(a, b);
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::Boolean: return *a.boolean() == *b.boolean();
        case Kind::Integer:
        case Kind::Real: return numbersEqual(a, b);
        // Compared as doubles, so a date holding NaN is not equal even to itself.
        case Kind::Date: return a.date()->secondsSinceReferenceDate == b.date()->secondsSinceReferenceDate;
        case Kind::Data: return *a.data() == *b.data();
        case Kind::String: return *a.string() == *b.string();
        case Kind::Array: {
            const Array& x = *a.array();
            const Array& y = *b.array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!deepEqual(x[i], y[i])) return false;
            }
            return true;
        }
        case Kind::Dictionary: return *a.dictionary() == *b.dictionary();
        case Kind::Uid: return *a.uid() == *b.uid();
    }
    return false;
}

bool optionalEqual(const Value* a, const Value* b) {
    // With at least one pointer null, they compare equal only when both are.
    if (!a || !b) return a == b;
    return deepEqual(*a, *b);
}

}  // namespace orvane::plist
