#pragma once
// Property-list values: the tree that both deliverables read and write (the wallpaper
// store, its journal, user defaults, keyed archives, wire messages).
//
// Dictionaries keep their keys in the order in which they were read or inserted, so a
// file read and written again keeps its key order. Integers keep whether they were
// stored as unsigned (values above INT64_MAX); dates keep the exact 64-bit value.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::plist {

class Value;
class Dictionary;

using Array = std::vector<Value>;
using Data = std::vector<std::uint8_t>;

// Seconds since 2001-01-01 00:00:00 UTC, as stored in the binary format.
struct Date {
    double secondsSinceReferenceDate = 0;
    friend bool operator==(const Date&, const Date&) = default;
};

// The object reference type of keyed archives.
struct Uid {
    std::uint64_t value = 0;
    friend bool operator==(const Uid&, const Uid&) = default;
};

// A whole number: signed 64-bit, or unsigned 64-bit for values above INT64_MAX.
struct Integer {
    std::uint64_t bits = 0;
    bool isUnsigned = false;

    static Integer fromSigned(std::int64_t v) { return {static_cast<std::uint64_t>(v), false}; }
    static Integer fromUnsigned(std::uint64_t v) { return {v, v > static_cast<std::uint64_t>(INT64_MAX)}; }
    std::int64_t signedValue() const { return static_cast<std::int64_t>(bits); }
    bool isNegative() const { return !isUnsigned && signedValue() < 0; }
    double toDouble() const { return isUnsigned ? static_cast<double>(bits) : static_cast<double>(signedValue()); }
    friend bool operator==(const Integer& a, const Integer& b) {
        return a.bits == b.bits && (a.isUnsigned == b.isUnsigned || (!a.isNegative() && !b.isNegative()));
    }
};

enum class Kind { Boolean, Integer, Real, Date, Data, String, Array, Dictionary, Uid };

std::string_view kindName(Kind kind);

// An ordered dictionary with string keys. Look-up is linear: store dictionaries hold
// a handful of keys, and the few large ones (spaces) are read far less than written.
class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // The dictionary under `key`; none when the key is missing or holds another kind of value.
    const Dictionary* childDictionary(std::string_view key) const;
    Dictionary* childDictionary(std::string_view key);

    // Replaces the value in place when the key exists (its position is kept), else appends.
    void set(std::string key, Value value);
    // Appends without checking for an existing key; for readers that build a dictionary
    // from a file whose keys are already distinct.
    void append(std::string key, Value value);
    // Appends the key with a default value and returns that value, for readers that build
    // the value in place; the reference holds until the dictionary next grows.
    Value& appendDefault(std::string key);
    bool erase(std::string_view key);

    // Defined below Value: the entries' type is complete only there (clang insists).
    std::size_t size() const;
    bool empty() const;
    void reserve(std::size_t n);

    using const_iterator = std::vector<Entry>::const_iterator;
    using iterator = std::vector<Entry>::iterator;
    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry>& entries() { return entries_; }

private:
    std::vector<Entry> entries_;
};

class Value {
public:
    using Storage = std::variant<bool, Integer, double, Date, Data, std::string, Array, Dictionary, Uid>;

    Value() : storage_(Dictionary{}) {}
    Value(bool v) : storage_(v) {}
    Value(int v) : storage_(Integer::fromSigned(v)) {}
    Value(long v) : storage_(Integer::fromSigned(v)) {}
    Value(long long v) : storage_(Integer::fromSigned(v)) {}
    Value(unsigned v) : storage_(Integer::fromUnsigned(v)) {}
    Value(unsigned long v) : storage_(Integer::fromUnsigned(v)) {}
    Value(unsigned long long v) : storage_(Integer::fromUnsigned(v)) {}
    Value(Integer v) : storage_(v) {}
    Value(double v) : storage_(v) {}
    Value(Date v) : storage_(v) {}
    Value(Data v) : storage_(std::move(v)) {}
    Value(std::string v) : storage_(std::move(v)) {}
    Value(std::string_view v) : storage_(std::string(v)) {}
    Value(const char* v) : storage_(std::string(v)) {}
    Value(Array v) : storage_(std::move(v)) {}
    Value(Dictionary v) : storage_(std::move(v)) {}
    Value(Uid v) : storage_(v) {}

    Kind kind() const { return static_cast<Kind>(storage_.index()); }

    // Typed access: nullptr when the value is of another kind, so callers treat a value
    // of an unexpected kind as missing.
    const bool* boolean() const { return std::get_if<bool>(&storage_); }
    const Integer* integer() const { return std::get_if<Integer>(&storage_); }
    const double* real() const { return std::get_if<double>(&storage_); }
    const Date* date() const { return std::get_if<Date>(&storage_); }
    const Data* data() const { return std::get_if<Data>(&storage_); }
    const std::string* string() const { return std::get_if<std::string>(&storage_); }
    const Array* array() const { return std::get_if<Array>(&storage_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&storage_); }
    const Uid* uid() const { return std::get_if<Uid>(&storage_); }
    Array* array() { return std::get_if<Array>(&storage_); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&storage_); }

    bool isNumber() const { return kind() == Kind::Integer || kind() == Kind::Real; }

    const Storage& storage() const { return storage_; }
    Storage& storage() { return storage_; }

private:
    Storage storage_;
};

inline Value& Dictionary::appendDefault(std::string key) {
    return entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)), std::forward_as_tuple())
        .second;
}
inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline void Dictionary::reserve(std::size_t n) { entries_.reserve(n); }
inline Dictionary::const_iterator Dictionary::begin() const { return entries_.begin(); }
inline Dictionary::const_iterator Dictionary::end() const { return entries_.end(); }
inline Dictionary::iterator Dictionary::begin() { return entries_.begin(); }
inline Dictionary::iterator Dictionary::end() { return entries_.end(); }

// Deep equality: the same kind and equal contents. Dictionaries are equal when they have
// the same keys with equal values (order does not matter), arrays element by element,
// dates when they denote the same instant, and numbers when numerically equal (an integer
// and a real of the same value are equal). Booleans are not numbers.
bool deepEqual(const Value& a, const Value& b);
inline bool operator==(const Value& a, const Value& b) { return deepEqual(a, b); }
bool operator==(const Dictionary& a, const Dictionary& b);

// Equality of two optional values: both absent, or both present and deeply equal.
bool optionalEqual(const Value* a, const Value* b);

}  // namespace orvane::plist
