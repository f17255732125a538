/*
 * Converts property lists between bytes and Value trees with libplist as parser and serialiser.
 * Reading parses the bytes into a libplist node tree, which FromLibplist copies recursively into a
 * Value; writing has ToLibplist build a node tree, which is then serialised as binary or XML. Both
 * walks bound their depth and leave the reason for a failure in error_, from which convert() makes
 * the returned error. Node owns a libplist tree and frees it as a whole, so a child must be
 * released once a parent has taken it.
 */
#include "common/LibplistBridge.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace orvane::plist {

namespace {

// The same bound as the binary reader's, so deep XML is refused before it can exhaust the stack.
constexpr unsigned kMaxDepth = 512;

struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// libplist 2.2 keeps integers as 64 bits without a public sign; it remembers internally
// whether a value above INT64_MAX was unsigned and writes such values as 16-byte integers.
// A one-node binary list shows which of the two it holds.
bool isUnsignedAboveInt64(plist_t node) {
    Node copy(plist_copy(node));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(copy.get(), &bytes, &length);
    // The first object follows the 8-byte header "bplist00", so byte 8 is its marker: 0x14
    // announces a 16-byte integer, 0x13 an 8-byte one.
    const bool wide = bytes && length > 8 && static_cast<std::uint8_t>(bytes[8]) == 0x14;
    plist_to_bin_free(bytes);
    return wide;
}

class FromLibplist {
public:
    // Borrows `node`, which stays the caller's to free; the result holds copies.
    Result<Value> convert(plist_t node) {
        Value out;
        if (!visit(node, 0, out)) return commonError(error_);
        return out;
    }

private:
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool visit(plist_t node, unsigned depth, Value& out) {
        // The root has depth 0, so 512 levels pass and anything on the next one is refused,
        // scalars included.
        if (depth >= kMaxDepth) return fail("Invalid property list: containers are nested too deeply");
        switch (plist_get_node_type(node)) {
            case PLIST_BOOLEAN: {
                std::uint8_t v = 0;
                plist_get_bool_val(node, &v);
                out = Value(v != 0);
                return true;
            }
            case PLIST_UINT: {
                std::uint64_t v = 0;
                plist_get_uint_val(node, &v);
                // With bit 63 clear both readings agree, so the costly probe runs only for the
                // rest: a value with all bits set is either -1 or 18446744073709551615.
                if ((v >> 63) && isUnsignedAboveInt64(node)) {
                    out = Value(Integer::fromUnsigned(v));
                } else {
                    out = Value(Integer::fromSigned(static_cast<std::int64_t>(v)));
                }
                return true;
            }
            case PLIST_REAL: {
                double v = 0;
                plist_get_real_val(node, &v);
                out = Value(v);
                return true;
            }
            case PLIST_DATE: {
                std::int32_t sec = 0, usec = 0;
                plist_get_date_val(node, &sec, &usec);
                out = Value(Date{static_cast<double>(sec) + static_cast<double>(usec) / 1e6});
                return true;
            }
            case PLIST_DATA: {
                std::uint64_t length = 0;
                const char* p = plist_get_data_ptr(node, &length);
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
                // The pointer belongs to the node, so the bytes are copied. A null pointer gives
                // an empty range and thus empty data.
                out = Value(Data(bytes, bytes + (p ? length : 0)));
                return true;
            }
            case PLIST_STRING: {
                std::uint64_t length = 0;
                const char* p = plist_get_string_ptr(node, &length);
                out = Value(std::string(p ? p : "", p ? length : 0));
                return true;
            }
            case PLIST_UID: {
                std::uint64_t v = 0;
                plist_get_uid_val(node, &v);
                out = Value(Uid{v});
                return true;
            }
            case PLIST_ARRAY: {
                const std::uint32_t count = plist_array_get_size(node);
                // Sized once, so the reference to items[i] stays valid while the recursion fills
                // it.
                Array items(count);
                for (std::uint32_t i = 0; i < count; ++i) {
                    if (!visit(plist_array_get_item(node, i), depth + 1, items[i])) return false;
                }
                out = Value(std::move(items));
                return true;
            }
            case PLIST_DICT: {
                Dictionary dictionary;
                dictionary.reserve(plist_dict_get_size(node));
                plist_dict_iter it = nullptr;
                plist_dict_new_iter(node, &it);
                for (;;) {
                    char* key = nullptr;
                    plist_t item = nullptr;
                    plist_dict_next_item(node, it, &key, &item);
                    // A null key marks the end. Otherwise the key is an allocation handed to this
                    // code, freed as soon as it is copied; the iterator is freed on both ways out
                    // of the loop.
                    if (!key) break;
                    std::string name(key);
                    std::free(key);
                    Value value;
                    if (!item || !visit(item, depth + 1, value)) {
                        std::free(it);
                        // When the item itself failed, visit() has set the message already, and it
                        // must not be overwritten.
                        return item ? false : fail("Invalid property list: a dictionary key has no value");
                    }
                    dictionary.set(std::move(name), std::move(value));
                }
                std::free(it);
                out = Value(std::move(dictionary));
                return true;
            }
            default: return fail("Invalid property list: unsupported object type");
        }
    }

    std::string error_;
};

class ToLibplist {
public:
    // An empty Node means failure throughout this class, with the reason in error_.
    Result<Node> convert(const Value& value) {
        Node node = visit(value, 0);
        if (!node) return commonError(error_);
        return node;
    }

private:
    Node fail(std::string message) {
        error_ = "Cannot convert property list for libplist: " + std::move(message);
        return nullptr;
    }

    // Strings and keys are passed on as C strings, which end at the first NUL, so "a\0b" would
    // silently become "a".
    static bool hasNul(const std::string& s) { return std::memchr(s.data(), 0, s.size()) != nullptr; }

    Node visit(const Value& value, unsigned depth) {
        if (depth >= kMaxDepth) return fail("containers are nested too deeply");
        switch (value.kind()) {
            case Kind::Boolean: return Node(plist_new_bool(*value.boolean() ? 1 : 0));
            case Kind::Integer: {
                const Integer& i = *value.integer();
                // Negative values pass as their two's-complement bits. Only unsigned values from
                // 9223372036854775808 up need the detour through XML.
                if (!i.isUnsigned || !(i.bits >> 63)) return Node(plist_new_uint(i.bits));
                // Only libplist's own parser marks a value as unsigned above INT64_MAX.
                const std::string xml = "<plist version=\"1.0\"><integer>" + std::to_string(i.bits) + "</integer></plist>";
                plist_t node = nullptr;
                plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
                if (!node) return fail("libplist refused an integer");
                return Node(node);
            }
            case Kind::Real: return Node(plist_new_real(*value.real()));
            case Kind::Date: {
                const double t = value.date()->secondsSinceReferenceDate;
                const double whole = std::floor(t);
                // Negated as a whole so that NaN, for which both comparisons are false, is refused
                // too. The check has to precede the cast, which is undefined for a value out of
                // range.
                if (!(whole >= std::numeric_limits<std::int32_t>::min() && whole <= std::numeric_limits<std::int32_t>::max()))
                    return fail("a date is outside libplist's range");
                auto sec = static_cast<std::int32_t>(whole);
                // Rounding the seconds down keeps this part from being negative: -0.25 becomes
                // second -1 plus 750000 microseconds, which FromLibplist adds up to -0.25 again.
                // Finer fractions are rounded to the nearest microsecond.
                auto usec = static_cast<std::int32_t>(std::lround((t - whole) * 1e6));
                return Node(plist_new_date(sec, usec));
            }
            case Kind::Data: {
                const Data& d = *value.data();
                return Node(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
            }
            case Kind::String: {
                if (hasNul(*value.string())) return fail("a string holds a NUL character");
                return Node(plist_new_string(value.string()->c_str()));
            }
            case Kind::Uid: return Node(plist_new_uid(value.uid()->value));
            case Kind::Array: {
                Node array(plist_new_array());
                for (const Value& item : *value.array()) {
                    Node child = visit(item, depth + 1);
                    // Leaving here destroys `array` and with it the members appended so far.
                    if (!child) return nullptr;
                    // The parent owns the child from now on; without release() it would be freed
                    // twice.
                    plist_array_append_item(array.get(), child.release());
                }
                return array;
            }
            case Kind::Dictionary: {
                Node dictionary(plist_new_dict());
                for (const auto& [key, item] : *value.dictionary()) {
                    if (hasNul(key)) return fail("a key holds a NUL character");
                    Node child = visit(item, depth + 1);
                    if (!child) return nullptr;
                    plist_dict_set_item(dictionary.get(), key.c_str(), child.release());
                }
                return dictionary;
            }
        }
        return fail("unknown value kind");
    }

    std::string error_;
};

}  // namespace

Result<Value> readWithLibplist(std::span<const std::uint8_t> bytes) {
    // The length is passed on as 32 bits; the cast below would cut a larger size and only part of
    // the input would be parsed.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return commonError("Invalid property list: the file is too large");
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root) return commonError("Invalid property list: libplist could not parse it");
    // Frees the tree on success and error alike, after convert() has finished copying from it.
    Node owner(root);
    return FromLibplist().convert(root);
}

Result<std::vector<std::uint8_t>> writeWithLibplist(const Value& root, LibplistFormat format) {
    auto node = ToLibplist().convert(root);
    if (!node) return node.error();
    char* bytes = nullptr;
    std::uint32_t length = 0;
    if (format == LibplistFormat::Binary) {
        plist_to_bin(node->get(), &bytes, &length);
    } else {
        plist_to_xml(node->get(), &bytes, &length);
    }
    // `bytes` starts as null, so a serialiser that produced nothing is noticed here.
    if (!bytes) return commonError("libplist could not serialise the property list");
    // Copied because the buffer is libplist's and has to go back through the free function that
    // matches the format.
    std::vector<std::uint8_t> out(bytes, bytes + length);
    if (format == LibplistFormat::Binary) {
        plist_to_bin_free(bytes);
    } else {
        plist_to_xml_free(bytes);
    }
    return out;
}

}  // namespace orvane::plist
