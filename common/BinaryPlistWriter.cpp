#include "common/BinaryPlist.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "common/BinaryPlistFormat.h"
#include "common/BinaryPlistObjects.h"
#include "common/LinearProbing.h"

namespace orvane::plist {

namespace {

using namespace binary;

// The writer flattens the tree into an object table, leaves that are equal sharing one
// object, each encoded once, when first met.

inline std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// A quick hash for sharing equal strings and data: four independent lanes of eight bytes,
// so long payloads (file URLs, encoded configurations) hash at memory speed.
inline std::uint64_t hashBytes(const void* data, std::size_t n, std::uint64_t seed) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    constexpr std::uint64_t k0 = 0x9E3779B97F4A7C15ull, k1 = 0xbf58476d1ce4e5b9ull, k2 = 0x94d049bb133111ebull,
                            k3 = 0xff51afd7ed558ccdull;
    std::uint64_t a = seed ^ (n * k0), b = a + k1, c = a + k2, d = a + k3;
    auto word = [](const std::uint8_t* q) {
        std::uint64_t w;
        std::memcpy(&w, q, 8);
        return w;
    };
    while (n >= 32) {
        a = (a ^ word(p)) * k1;
        b = (b ^ word(p + 8)) * k2;
        c = (c ^ word(p + 16)) * k3;
        d = (d ^ word(p + 24)) * k0;
        a ^= a >> 29;
        b ^= b >> 31;
        c ^= c >> 27;
        d ^= d >> 33;
        p += 32;
        n -= 32;
    }
    while (n >= 8) {
        a = (a ^ word(p)) * k1;
        a ^= a >> 29;
        p += 8;
        n -= 8;
    }
    // The last bytes by overlapping loads: copying them into a word byte by byte would stall
    // on reading that word back.
    if (n >= 4) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        b = (b ^ ((std::uint64_t{hi} << 32) | lo)) * k2;
    } else if (n > 0) {
        b = (b ^ ((std::uint64_t{p[0]} << 16) | (std::uint64_t{p[n >> 1]} << 8) | p[n - 1])) * k2;
    }
    return mix(a ^ mix(b) ^ (c * k0) ^ (d * k2));
}

// A leaf already written, for sharing equal ones. The item pointer carries what it points
// to in its low bits (every pointee is 8-byte aligned); tag is the hash's top half, which
// also picks the slot, so growing the table touches no leaf and a probe dereferences a
// leaf only when the tags match.
struct Slot {
    std::uintptr_t item = 0;
    std::uint32_t tag = 0;
    std::uint32_t indexPlusOne = 0;  // zero: empty
};

// The writer's working memory, kept by each thread between writes so that writing a large
// list again (the store, the journal) reuses it instead of faulting fresh pages in.
struct WriterScratch {
    ObjectTable objects;
    std::vector<Slot> table;
    std::vector<Slot> spareTable;

    // After a write of something huge the memory goes back rather than stay with the thread.
    static constexpr std::size_t kKeptBytes = 64u << 20;
    void trim() {
        const std::size_t tables = (table.capacity() + spareTable.capacity()) * sizeof(Slot);
        objects.trim(tables > kKeptBytes ? 0 : kKeptBytes - tables);
        if (tables <= kKeptBytes) return;
        table = {};
        spareTable = {};
    }
};

WriterScratch& writerScratch() {
    thread_local WriterScratch scratch;
    return scratch;
}

class Writer {
public:
    explicit Writer(WriterScratch& scratch) : scratch_(scratch), objects_(scratch.objects), table_(scratch.table) {
        objects_.clear();
        table_.assign(kInitialTableSize, Slot{});
    }
    ~Writer() { scratch_.trim(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    Result<std::vector<std::uint8_t>> write(const Value& root, std::size_t leadingBytes = 0) {
        std::uint32_t rootIndex = 0;
        if (!flatten(root, 0, rootIndex)) return commonError("Cannot write binary property list: " + error_);
        return objects_.finish(rootIndex, leadingBytes);
    }

    Result<std::vector<std::uint8_t>> write(const Dictionary& root) {
        std::uint32_t rootIndex = 0;
        if (!flattenDictionary(root, 0, rootIndex)) return commonError("Cannot write binary property list: " + error_);
        return objects_.finish(rootIndex);
    }

private:
    static constexpr std::size_t kInitialTableSize = 256;

    enum ItemKind : std::uintptr_t { kStringItem = 0, kDataItem = 1, kScalarItem = 2, kItemKindMask = 7 };

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    // Numbers, booleans and UIDs: hashed and compared by kind and bits.
    static std::uint64_t scalarHash(const Value& v) {
        const auto kind = static_cast<std::uint64_t>(v.kind()) << 56;
        switch (v.kind()) {
            case Kind::Boolean: return mix(kind | *v.boolean());
            case Kind::Integer: return mix(v.integer()->bits ^ kind ^ (v.integer()->isUnsigned ? 1ull << 60 : 0));
            case Kind::Uid: return mix(v.uid()->value ^ kind);
            default: return kind;
        }
    }
    static bool sameScalar(const Value& x, const Value& y) {
        if (x.kind() != y.kind()) return false;
        switch (x.kind()) {
            case Kind::Boolean: return *x.boolean() == *y.boolean();
            case Kind::Integer:
                return x.integer()->bits == y.integer()->bits && x.integer()->isUnsigned == y.integer()->isUnsigned;
            case Kind::Uid: return x.uid()->value == y.uid()->value;
            default: return false;
        }
    }
    // A new object for a number, boolean or UID.
    std::uint32_t addScalar(const Value& value) {
        switch (value.kind()) {
            case Kind::Boolean: return objects_.boolean(*value.boolean());
            case Kind::Integer: return objects_.integer(*value.integer());
            default: return objects_.uid(value.uid()->value);
        }
    }

    static bool sameBytes(const void* a, std::size_t an, const void* b, std::size_t bn) {
        return an == bn && (an == 0 || std::memcmp(a, b, an) == 0);
    }

    // The index of the leaf equal to item (same(slotItem) says which is), adding it through
    // create(index) when there is none yet; false when create fails.
    template <typename Same, typename Create>
    bool intern(std::uintptr_t item, std::uint64_t hash, Same&& same, Create&& create, std::uint32_t& index) {
        if (2 * (leafCount_ + 1) > table_.size())
            probing::grow(table_, scratch_.spareTable, [](const Slot& slot) { return slot.tag; });
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        const std::size_t i =
            probing::find(table_, tag, [&](const Slot& slot) { return slot.tag == tag && same(slot.item); });
        if (table_[i].indexPlusOne) {
            index = table_[i].indexPlusOne - 1;
            return true;
        }
        if (!create(index)) return false;
        table_[i] = Slot{item, tag, index + 1};
        ++leafCount_;
        return true;
    }

    // The last string seen at each of a few hundred positions, picked by its length and its
    // first and last eight bytes: the keys of a store's dictionaries come back thousands of
    // times, and this answers them without hashing the text or probing the large table.
    // Up to 16 bytes, length and those bytes are the whole text, so nothing is dereferenced.
    struct StringProbe {
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        std::size_t size = 0;

        explicit StringProbe(const std::string& s) : size(s.size()) {
            const char* p = s.data();
            const std::size_t n = size;
            if (n >= 8) {
                std::memcpy(&head, p, 8);
                std::memcpy(&tail, p + n - 8, 8);
            } else if (n >= 4) {
                std::uint32_t lo, hi;
                std::memcpy(&lo, p, 4);
                std::memcpy(&hi, p + n - 4, 4);
                head = (std::uint64_t{hi} << 32) | lo;
            } else if (n > 0) {
                head = (std::uint64_t{static_cast<unsigned char>(p[0])} << 16) |
                       (std::uint64_t{static_cast<unsigned char>(p[n >> 1])} << 8) | static_cast<unsigned char>(p[n - 1]);
            }
        }
        std::size_t position() const {
            const std::uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ size;
            return static_cast<std::size_t>(((h ^ (h >> 29)) * 0xbf58476d1ce4e5b9ull) >> (64 - kRecentStringBits));
        }
    };
    struct RecentString {
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        const std::string* text = nullptr;  // nullptr: empty
        std::uint32_t size = 0;
        std::uint32_t index = 0;
    };
    static constexpr unsigned kRecentStringBits = 9;

    // Keys and string values share objects: a key equal to a value is one string.
    bool internString(const std::string& s, std::uint32_t& index) {
        const StringProbe probe(s);
        RecentString& recent = recentStrings_[probe.position()];
        if (recent.text && recent.size == probe.size && recent.head == probe.head && recent.tail == probe.tail &&
            (probe.size <= 16 || std::memcmp(recent.text->data(), s.data(), probe.size) == 0)) {
            index = recent.index;
            return true;
        }
        if (!internStringInTable(s, index)) return false;
        if (probe.size <= std::numeric_limits<std::uint32_t>::max())
            recent = RecentString{probe.head, probe.tail, &s, static_cast<std::uint32_t>(probe.size), index};
        return true;
    }

    bool internStringInTable(const std::string& s, std::uint32_t& index) {
        const auto item = reinterpret_cast<std::uintptr_t>(&s) | kStringItem;
        auto same = [&](std::uintptr_t other) {
            if ((other & kItemKindMask) != kStringItem) return false;
            const auto* o = reinterpret_cast<const std::string*>(other & ~kItemKindMask);
            return sameBytes(o->data(), o->size(), s.data(), s.size());
        };
        auto create = [&](std::uint32_t& created) {
            const auto object = objects_.string(s);
            if (!object) return fail("a string is not valid UTF-8");
            created = *object;
            return true;
        };
        return intern(item, hashBytes(s.data(), s.size(), 0x5), same, create, index);
    }

    bool internData(const Data& d, std::uint32_t& index) {
        const auto item = reinterpret_cast<std::uintptr_t>(&d) | kDataItem;
        auto same = [&](std::uintptr_t other) {
            if ((other & kItemKindMask) != kDataItem) return false;
            const auto* o = reinterpret_cast<const Data*>(other & ~kItemKindMask);
            return sameBytes(o->data(), o->size(), d.data(), d.size());
        };
        auto create = [&](std::uint32_t& created) {
            created = objects_.data(d);
            return true;
        };
        return intern(item, hashBytes(d.data(), d.size(), static_cast<std::uint64_t>(Kind::Data) << 56), same, create,
                      index);
    }

    bool internScalar(const Value& value, std::uint32_t& index) {
        const auto item = reinterpret_cast<std::uintptr_t>(&value) | kScalarItem;
        auto same = [&](std::uintptr_t other) {
            if ((other & kItemKindMask) != kScalarItem) return false;
            return sameScalar(*reinterpret_cast<const Value*>(other & ~kItemKindMask), value);
        };
        auto create = [&](std::uint32_t& created) {
            created = addScalar(value);
            return true;
        };
        return intern(item, scalarHash(value), same, create, index);
    }

    // Adds the value's objects and sets index to its own.
    bool flatten(const Value& value, unsigned depth, std::uint32_t& index) {
        switch (value.kind()) {
            // Dates and reals are hardly ever repeated (dates carry fractions of a second), so
            // they get objects of their own without a look-up.
            case Kind::Date: index = objects_.date(value.date()->secondsSinceReferenceDate); return true;
            case Kind::Real: index = objects_.real(*value.real()); return true;
            case Kind::String: return internString(*value.string(), index);
            case Kind::Data: return internData(*value.data(), index);
            case Kind::Boolean:
            case Kind::Integer:
            case Kind::Uid: return internScalar(value, index);
            case Kind::Array: return flattenArray(*value.array(), depth, index);
            case Kind::Dictionary: return flattenDictionary(*value.dictionary(), depth, index);
        }
        return fail("unknown value kind");
    }

    // References are counted in 32 bits: a container's own references must fit too.
    bool roomForContainer(unsigned depth, std::uint64_t references) {
        constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
        if (depth >= kMaxDepth) return fail("containers are nested too deeply");
        if (objects_.size() >= limit || references > limit - objects_.referenceCount()) return fail("too many objects");
        return true;
    }

    // The container's object comes before its members'; their references are set as they are added.
    bool flattenArray(const Array& array, unsigned depth, std::uint32_t& index) {
        if (!roomForContainer(depth, array.size())) return false;
        const ObjectTable::Opened opened = objects_.openArray(array.size());
        index = opened.object;
        for (std::size_t i = 0; i < array.size(); ++i) {
            std::uint32_t child = 0;
            if (!flatten(array[i], depth + 1, child)) return false;
            objects_.setReference(opened.firstReference + i, child);
        }
        return true;
    }

    bool flattenDictionary(const Dictionary& dictionary, unsigned depth, std::uint32_t& index) {
        if (!roomForContainer(depth, 2ull * dictionary.size())) return false;
        const ObjectTable::Opened opened = objects_.openDictionary(dictionary.size());
        index = opened.object;
        std::size_t i = opened.firstReference;
        for (const auto& entry : dictionary) {
            std::uint32_t key = 0;
            if (!internString(entry.first, key)) return false;
            objects_.setReference(i++, key);
        }
        for (const auto& entry : dictionary) {
            std::uint32_t child = 0;
            if (!flatten(entry.second, depth + 1, child)) return false;
            objects_.setReference(i++, child);
        }
        return true;
    }

    RecentString recentStrings_[std::size_t{1} << kRecentStringBits] = {};
    WriterScratch& scratch_;
    ObjectTable& objects_;
    std::vector<Slot>& table_;
    std::size_t leafCount_ = 0;
    std::string error_;
};

}  // namespace

Result<std::vector<std::uint8_t>> writeBinary(const Value& root, std::size_t leadingBytes) {
    return Writer(writerScratch()).write(root, leadingBytes);
}

Result<std::vector<std::uint8_t>> writeBinary(const Dictionary& root) { return Writer(writerScratch()).write(root); }

}  // namespace orvane::plist
