#include "common/BinaryPlist.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "common/BinaryPlistFormat.h"
#include "common/Utf8.h"

namespace orvane::plist {

namespace {

using namespace binary;

// Hands the UTF-16 code units of UTF-8 text to emit in order; false when the text is not
// well-formed UTF-8. One walk serves both counting the units and writing them.
template <typename Emit>
bool forEachUtf16Unit(std::string_view s, Emit&& emit) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            emit(static_cast<std::uint16_t>(static_cast<unsigned char>(s[i++])));
            continue;
        }
        const utf8::Sequence sequence = utf8::sequenceAt(s, i);
        if (!sequence.wellFormed) return false;
        static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        std::uint32_t c = static_cast<unsigned char>(s[i]) & kLeadBits[sequence.length];
        for (std::size_t k = 1; k < sequence.length; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            emit(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
            emit(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            emit(static_cast<std::uint16_t>(c));
        }
        i += sequence.length;
    }
    return true;
}

// The writer flattens the tree into an object table (leaves that are equal share one object,
// each encoded once, when first met), then writes the objects with the smallest reference
// and offset widths that fit.

unsigned widthFor(std::uint64_t maxValue) {
    if (maxValue <= 0xFF) return 1;
    if (maxValue <= 0xFFFF) return 2;
    if (maxValue <= 0xFFFFFFFFull) return 4;
    return 8;
}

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

// A growable byte buffer that does not zero what it hands out: every byte of the encoded
// leaves is written right after it is reserved.
class ByteBuffer {
public:
    std::uint8_t* extend(std::size_t n) {
        if (n > capacity_ - size_) grow(n);
        std::uint8_t* p = data_.get() + size_;
        size_ += n;
        return p;
    }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    void clear() { size_ = 0; }
    void release() {
        data_.reset();
        size_ = capacity_ = 0;
    }

private:
    void grow(std::size_t n) {
        std::size_t capacity = std::max<std::size_t>(capacity_ * 2, 64 * 1024);
        while (capacity - size_ < n) capacity *= 2;
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (size_) std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Writes big-endian numbers and object headers at a moving position.
struct Cursor {
    std::uint8_t* at;

    void put(const void* bytes, std::size_t n) {
        if (n) std::memcpy(at, bytes, n);
        at += n;
    }
    void putByte(std::uint8_t b) { *at++ = b; }
    void putBigEndian(std::uint64_t v, unsigned width) {
        switch (width) {
            case 1: at[0] = static_cast<std::uint8_t>(v); break;
            case 2: {
                const auto b = __builtin_bswap16(static_cast<std::uint16_t>(v));
                std::memcpy(at, &b, 2);
                break;
            }
            case 4: {
                const auto b = __builtin_bswap32(static_cast<std::uint32_t>(v));
                std::memcpy(at, &b, 4);
                break;
            }
            default: {
                const auto b = __builtin_bswap64(v);
                std::memcpy(at, &b, 8);
                break;
            }
        }
        at += width;
    }
    void putUnsigned(std::uint64_t v) {
        const unsigned width = widthFor(v);
        putByte(static_cast<std::uint8_t>(kInt | std::countr_zero(width)));
        putBigEndian(v, width);
    }
    void putHeader(std::uint8_t marker, std::uint64_t length) {
        if (length < 0x0F) {
            putByte(static_cast<std::uint8_t>(marker | length));
            return;
        }
        putByte(static_cast<std::uint8_t>(marker | 0x0F));
        putUnsigned(length);
    }
};

// One object of the output. Leaves are encoded when first met, in object order, into the
// leaf buffer; containers are written at the end, once the reference width is known.
struct Object {
    std::uint64_t sizeOrFirstRef = 0;  // leaves: encoded bytes; containers: where their references start
    std::uint32_t count = 0;           // containers: entries (a dictionary's are key-value pairs)
    std::uint8_t marker = 0;           // containers: kArray or kDict; leaves: zero
};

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
    std::vector<Object> objects;
    std::vector<std::uint32_t> refs;
    std::vector<Slot> table;
    std::vector<Slot> spareTable;
    ByteBuffer leaves;

    // After a write of something huge the memory goes back rather than stay with the thread.
    static constexpr std::size_t kKeptBytes = 64u << 20;
    void trim() {
        const std::size_t held = objects.capacity() * sizeof(Object) + refs.capacity() * sizeof(std::uint32_t) +
                                 (table.capacity() + spareTable.capacity()) * sizeof(Slot) + leaves.capacity();
        if (held <= kKeptBytes) return;
        objects = {};
        refs = {};
        table = {};
        spareTable = {};
        leaves.release();
    }
};

WriterScratch& writerScratch() {
    thread_local WriterScratch scratch;
    return scratch;
}

class Writer {
public:
    explicit Writer(WriterScratch& scratch)
        : scratch_(scratch), objects_(scratch.objects), refs_(scratch.refs), table_(scratch.table), leaves_(scratch.leaves) {
        objects_.clear();
        refs_.clear();
        leaves_.clear();
        table_.assign(kInitialTableSize, Slot{});
    }
    ~Writer() { scratch_.trim(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    Result<std::vector<std::uint8_t>> write(const Value& root) {
        std::uint32_t rootIndex = 0;
        if (!flatten(root, 0, rootIndex)) return commonError("Cannot write binary property list: " + error_);
        return finish(rootIndex);
    }

    Result<std::vector<std::uint8_t>> write(const Dictionary& root) {
        std::uint32_t rootIndex = 0;
        if (!flattenDictionary(root, 0, rootIndex)) return commonError("Cannot write binary property list: " + error_);
        return finish(rootIndex);
    }

private:
    static constexpr std::size_t kInitialTableSize = 256;

    Result<std::vector<std::uint8_t>> finish(std::uint32_t rootIndex) {
        const unsigned refSize = widthFor(objects_.size() - 1);
        // Every object's size is known by now, so the output is allocated once at its exact
        // size and each object's offset goes straight into the offset table.
        const std::uint64_t tableOffset = kHeaderSize + payload_ + refs_.size() * refSize;
        const std::uint64_t lastOffset = tableOffset - lastPayload_ - lastRefs_ * refSize;
        const unsigned offsetSize = widthFor(lastOffset);
        const std::uint64_t total = tableOffset + objects_.size() * offsetSize + kTrailerSize;
        std::vector<std::uint8_t> out(total);
        std::uint8_t* const base = out.data();
        Cursor cursor{base};
        cursor.put(kMagic, kHeaderSize);
        Cursor offset{base + tableOffset};
        const std::uint8_t* leaf = leaves_.data();
        for (const Object& object : objects_) {
            offset.putBigEndian(static_cast<std::uint64_t>(cursor.at - base), offsetSize);
            if (!object.marker) {
                cursor.put(leaf, object.sizeOrFirstRef);
                leaf += object.sizeOrFirstRef;
                continue;
            }
            cursor.putHeader(object.marker, object.count);
            writeRefs(cursor, object.sizeOrFirstRef, object.marker == kDict ? 2ull * object.count : object.count, refSize);
        }
        if (cursor.at != base + tableOffset) return commonError("Cannot write binary property list: object sizes disagree");
        std::uint8_t trailer[kTrailerSize] = {};
        trailer[6] = static_cast<std::uint8_t>(offsetSize);
        trailer[7] = static_cast<std::uint8_t>(refSize);
        Cursor{trailer + 8}.putBigEndian(objects_.size(), 8);
        Cursor{trailer + 16}.putBigEndian(rootIndex, 8);
        Cursor{trailer + 24}.putBigEndian(tableOffset, 8);
        offset.put(trailer, kTrailerSize);
        return out;
    }

    void writeRefs(Cursor& cursor, std::size_t first, std::size_t count, unsigned refSize) {
        const std::uint32_t* refs = refs_.data() + first;
        switch (refSize) {
            case 1:
                for (std::size_t i = 0; i < count; ++i) *cursor.at++ = static_cast<std::uint8_t>(refs[i]);
                return;
            case 2:
                for (std::size_t i = 0; i < count; ++i) cursor.putBigEndian(refs[i], 2);
                return;
            default:
                for (std::size_t i = 0; i < count; ++i) cursor.putBigEndian(refs[i], refSize);
                return;
        }
    }

    enum ItemKind : std::uintptr_t { kStringItem = 0, kDataItem = 1, kScalarItem = 2, kItemKindMask = 7 };

    // The widest header: marker, integer marker, eight length bytes.
    static std::uint64_t headerSize(std::uint64_t length) { return length < 0x0F ? 1 : 2 + widthFor(length); }

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    static std::uint64_t integerSize(const Integer& i) {
        if (i.isUnsigned && (i.bits >> 63)) return 17;
        if (i.isNegative()) return 9;
        return 1 + widthFor(i.bits);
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
    static std::uint64_t scalarSize(const Value& v) {
        switch (v.kind()) {
            case Kind::Boolean: return 1;
            case Kind::Integer: return integerSize(*v.integer());
            case Kind::Uid: return 1 + widthFor(v.uid()->value);
            default: return 9;
        }
    }
    static void encodeScalar(const Value& value, Cursor& c) {
        switch (value.kind()) {
            case Kind::Boolean: c.putByte(*value.boolean() ? kTrue : kFalse); return;
            case Kind::Integer: {
                const Integer& i = *value.integer();
                if (i.isUnsigned && (i.bits >> 63)) {
                    c.putByte(kInt | 4);
                    c.putBigEndian(0, 8);
                    c.putBigEndian(i.bits, 8);
                } else if (i.isNegative()) {
                    c.putByte(kInt | 3);
                    c.putBigEndian(i.bits, 8);
                } else {
                    c.putUnsigned(i.bits);
                }
                return;
            }
            case Kind::Uid: {
                const std::uint64_t v = value.uid()->value;
                const unsigned width = widthFor(v);
                c.putByte(static_cast<std::uint8_t>(kUid | (width - 1)));
                c.putBigEndian(v, width);
                return;
            }
            default: return;
        }
    }

    static bool sameBytes(const void* a, std::size_t an, const void* b, std::size_t bn) {
        return an == bn && (an == 0 || std::memcmp(a, b, an) == 0);
    }

    // Adds a leaf of the given encoded size; returns where its bytes go.
    Cursor addLeaf(std::uint64_t size, std::uint32_t& index) {
        index = static_cast<std::uint32_t>(objects_.size());
        objects_.push_back(Object{size, 0, 0});
        payload_ += size;
        lastPayload_ = size;
        lastRefs_ = 0;
        return Cursor{leaves_.extend(size)};
    }

    std::uint32_t addContainer(std::uint8_t marker, std::size_t count, std::size_t firstRef, std::uint64_t refs) {
        objects_.push_back(Object{firstRef, static_cast<std::uint32_t>(count), marker});
        const std::uint64_t header = headerSize(count);
        payload_ += header;
        lastPayload_ = header;
        lastRefs_ = refs;
        return static_cast<std::uint32_t>(objects_.size() - 1);
    }

    void growTable() {
        std::vector<Slot>& bigger = scratch_.spareTable;
        bigger.assign(table_.size() * 2, Slot{});
        const std::size_t mask = bigger.size() - 1;
        for (const Slot& slot : table_) {
            if (!slot.indexPlusOne) continue;
            std::size_t i = slot.tag & mask;
            while (bigger[i].indexPlusOne) i = (i + 1) & mask;
            bigger[i] = slot;
        }
        table_.swap(bigger);
    }

    // The index of the leaf equal to item (same(slotItem) says which is), adding it through
    // create(index) when there is none yet; false when create fails.
    template <typename Same, typename Create>
    bool intern(std::uintptr_t item, std::uint64_t hash, Same&& same, Create&& create, std::uint32_t& index) {
        if (2 * (leafCount_ + 1) > table_.size()) growTable();
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        const std::size_t mask = table_.size() - 1;
        std::size_t i = tag & mask;
        for (;; i = (i + 1) & mask) {
            const Slot& slot = table_[i];
            if (!slot.indexPlusOne) break;
            if (slot.tag == tag && same(slot.item)) {
                index = slot.indexPlusOne - 1;
                return true;
            }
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
            if (isAscii(s)) {
                Cursor c = addLeaf(headerSize(s.size()) + s.size(), created);
                c.putHeader(kAscii, s.size());
                c.put(s.data(), s.size());
                return true;
            }
            std::uint64_t units = 0;
            if (!forEachUtf16Unit(s, [&](std::uint16_t) { ++units; })) return fail("a string is not valid UTF-8");
            Cursor c = addLeaf(headerSize(units) + 2 * units, created);
            c.putHeader(kUtf16, units);
            forEachUtf16Unit(s, [&](std::uint16_t u) {
                *c.at++ = static_cast<std::uint8_t>(u >> 8);
                *c.at++ = static_cast<std::uint8_t>(u);
            });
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
            Cursor c = addLeaf(headerSize(d.size()) + d.size(), created);
            c.putHeader(kData, d.size());
            c.put(d.data(), d.size());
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
            Cursor c = addLeaf(scalarSize(value), created);
            encodeScalar(value, c);
            return true;
        };
        return intern(item, scalarHash(value), same, create, index);
    }

    // Adds the value's objects and sets index to its own.
    bool flatten(const Value& value, unsigned depth, std::uint32_t& index) {
        switch (value.kind()) {
            // Dates and reals are hardly ever repeated (dates carry fractions of a second), so
            // they get objects of their own without a look-up.
            case Kind::Date: {
                Cursor c = addLeaf(9, index);
                c.putByte(kDate);
                c.putBigEndian(std::bit_cast<std::uint64_t>(value.date()->secondsSinceReferenceDate), 8);
                return true;
            }
            case Kind::Real: {
                Cursor c = addLeaf(9, index);
                c.putByte(kReal | 3);
                c.putBigEndian(std::bit_cast<std::uint64_t>(*value.real()), 8);
                return true;
            }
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
        if (objects_.size() >= limit || references > limit - refs_.size()) return fail("too many objects");
        return true;
    }

    // Indices, not pointers, into refs_: the children's own references grow it.
    bool flattenArray(const Array& array, unsigned depth, std::uint32_t& index) {
        if (!roomForContainer(depth, array.size())) return false;
        const std::size_t first = refs_.size();
        const std::size_t count = array.size();
        index = addContainer(kArray, count, first, count);
        refs_.resize(first + count);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t child = 0;
            if (!flatten(array[i], depth + 1, child)) return false;
            refs_[first + i] = child;
        }
        return true;
    }

    bool flattenDictionary(const Dictionary& dictionary, unsigned depth, std::uint32_t& index) {
        if (!roomForContainer(depth, 2ull * dictionary.size())) return false;
        const std::size_t first = refs_.size();
        const std::size_t count = dictionary.size();
        index = addContainer(kDict, count, first, 2 * count);
        refs_.resize(first + 2 * count);
        std::size_t i = 0;
        for (const auto& entry : dictionary) {
            std::uint32_t key = 0;
            if (!internString(entry.first, key)) return false;
            refs_[first + i++] = key;
        }
        for (const auto& entry : dictionary) {
            std::uint32_t child = 0;
            if (!flatten(entry.second, depth + 1, child)) return false;
            refs_[first + i++] = child;
        }
        return true;
    }

    RecentString recentStrings_[std::size_t{1} << kRecentStringBits] = {};
    WriterScratch& scratch_;
    std::vector<Object>& objects_;
    std::vector<std::uint32_t>& refs_;
    std::vector<Slot>& table_;
    ByteBuffer& leaves_;
    std::size_t leafCount_ = 0;
    std::uint64_t payload_ = 0;      // the objects' bytes apart from their references
    std::uint64_t lastPayload_ = 0;  // of the object added last, whose offset sizes the offset table
    std::uint64_t lastRefs_ = 0;
    std::string error_;
};

}  // namespace

Result<std::vector<std::uint8_t>> writeBinary(const Value& root) { return Writer(writerScratch()).write(root); }

Result<std::vector<std::uint8_t>> writeBinary(const Dictionary& root) { return Writer(writerScratch()).write(root); }

}  // namespace orvane::plist
