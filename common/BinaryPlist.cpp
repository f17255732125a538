#include "common/BinaryPlist.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

namespace orvane::plist {

namespace {

constexpr std::uint8_t kMagic[8] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
constexpr std::size_t kHeaderSize = sizeof(kMagic);
constexpr std::size_t kTrailerSize = 32;

// Deeper trees than this are refused on both sides: no property list the system handles
// comes near it, and the recursion stays far from the stack's end.
constexpr unsigned kMaxDepth = 512;

// Shared objects are expanded into copies, so a small file can describe an enormous tree
// (an array referencing another one twice, many levels deep). The reader charges every
// value and payload byte it builds against this budget and stops when it is spent.
constexpr std::uint64_t kBaseBudget = 128ull << 20;
constexpr std::uint64_t kBudgetPerInputByte = 32;

enum Marker : std::uint8_t {
    kFalse = 0x08,
    kTrue = 0x09,
    kInt = 0x10,
    kReal = 0x20,
    kDate = 0x33,
    kData = 0x40,
    kAscii = 0x50,
    kUtf16 = 0x60,
    kUid = 0x80,
    kArray = 0xA0,
    kSet = 0xC0,
    kDict = 0xD0,
};

inline std::uint64_t readBigEndian(const std::uint8_t* p, unsigned width) {
    switch (width) {
        case 1: return p[0];
        case 2: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return __builtin_bswap16(v);
        }
        case 4: {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return __builtin_bswap32(v);
        }
        case 8: {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            return __builtin_bswap64(v);
        }
        default: {
            std::uint64_t v = 0;
            for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
            return v;
        }
    }
}

// Appends the UTF-8 form of big-endian UTF-16 text; false on an unpaired surrogate.
bool appendUtf16AsUtf8(const std::uint8_t* p, std::uint64_t units, std::string& out) {
    out.reserve(out.size() + units * 3);
    for (std::uint64_t i = 0; i < units; ++i) {
        std::uint32_t c = (std::uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c >= 0xDC00 || i + 1 >= units) return false;
            std::uint32_t low = (std::uint32_t{p[2 * i + 2]} << 8) | p[2 * i + 3];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

bool isAscii(std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t bits = 0;
    while (n >= 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, p, 8);
        bits |= chunk;
        p += 8;
        n -= 8;
    }
    while (n > 0) {
        bits |= static_cast<std::uint8_t>(*p++);
        --n;
    }
    return (bits & 0x8080808080808080ull) == 0;
}

// Converts UTF-8 to UTF-16 code units; false when the text is not valid UTF-8.
bool utf8ToUtf16(std::string_view s, std::vector<std::uint16_t>& units) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::size_t n = s.size();
    units.reserve(n);
    for (std::size_t i = 0; i < n;) {
        std::uint32_t c = p[i];
        if (c < 0x80) {
            units.push_back(static_cast<std::uint16_t>(c));
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t minimum;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, minimum = 0x80, c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, minimum = 0x800, c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, minimum = 0x10000, c &= 0x07;
        } else {
            return false;
        }
        if (extra >= n - i) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c >= 0x10000) {
            c -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(c));
        }
        i += extra + 1;
    }
    return true;
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

    Result<Value> read() {
        if (!readTrailer()) return commonError("Invalid binary property list: " + error_);
        budget_ = kBaseBudget + kBudgetPerInputByte * size_;
        inProgress_.assign(objectCount_, 0);
        Value root;
        if (!parse(top_, 0, root)) return commonError("Invalid binary property list: " + error_);
        return root;
    }

private:
    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    bool readTrailer() {
        if (size_ < kHeaderSize + kTrailerSize + 1) return fail("the file is too short");
        if (std::memcmp(data_, kMagic, kHeaderSize) != 0) return fail("the \"bplist00\" header is missing");
        const std::uint8_t* t = data_ + size_ - kTrailerSize;
        offsetSize_ = t[6];
        refSize_ = t[7];
        objectCount_ = readBigEndian(t + 8, 8);
        top_ = readBigEndian(t + 16, 8);
        tableOffset_ = readBigEndian(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8) return fail("the offset size in the trailer is not between 1 and 8");
        if (refSize_ < 1 || refSize_ > 8) return fail("the reference size in the trailer is not between 1 and 8");
        if (objectCount_ == 0) return fail("the trailer declares no objects");
        if (top_ >= objectCount_) return fail("the top object is outside the object table");
        objectsEnd_ = size_ - kTrailerSize;
        if (tableOffset_ < kHeaderSize + 1 || tableOffset_ > objectsEnd_)
            return fail("the offset table lies outside the file");
        if (objectCount_ > (objectsEnd_ - tableOffset_) / offsetSize_)
            return fail("the offset table is truncated");
        if (refSize_ < 8 && objectCount_ - 1 > (std::uint64_t{1} << (8 * refSize_)) - 1)
            return fail("the reference size is too small for the object count");
        return true;
    }

    bool charge(std::uint64_t amount) {
        if (amount > budget_) return fail("shared objects expand beyond the size limit");
        budget_ -= amount;
        return true;
    }

    // Reads the length that follows a marker: the low nibble, or an integer object after it.
    bool readLength(std::uint64_t& pos, std::uint8_t nibble, std::uint64_t& length) {
        if (nibble != 0x0F) {
            length = nibble;
            return true;
        }
        if (pos >= objectsEnd_) return fail("an object length is truncated");
        std::uint8_t marker = data_[pos++];
        if ((marker & 0xF0) != kInt) return fail("an object length is not an integer");
        unsigned width = 1u << (marker & 0x0F);
        if (width > 8) return fail("an object length is wider than 8 bytes");
        if (width > objectsEnd_ - pos) return fail("an object length is truncated");
        length = readBigEndian(data_ + pos, width);
        pos += width;
        if (width == 8 && (length >> 63)) return fail("an object length is negative");
        return true;
    }

    bool need(std::uint64_t pos, std::uint64_t count, std::uint64_t unit, const char* what) {
        if (count > (objectsEnd_ - pos) / unit) return fail(std::string(what) + " runs past the end of the object data");
        return true;
    }

    bool parse(std::uint64_t ref, unsigned depth, Value& out) {
        if (ref >= objectCount_) return fail("an object reference is outside the object table");
        std::uint64_t pos = readBigEndian(data_ + tableOffset_ + ref * offsetSize_, offsetSize_);
        if (pos < kHeaderSize || pos >= objectsEnd_) return fail("an object offset is outside the object data");
        if (!charge(sizeof(Value))) return false;
        const std::uint8_t marker = data_[pos++];
        const std::uint8_t nibble = marker & 0x0F;
        switch (marker & 0xF0) {
            case 0x00:
                if (marker == kFalse || marker == kTrue) {
                    out = Value(marker == kTrue);
                    return true;
                }
                if (marker == 0x00) return fail("null objects are not supported");
                return fail("unknown object marker");
            case kInt: return parseInteger(pos, nibble, out);
            case kReal: {
                if (nibble == 2) {
                    if (!need(pos, 4, 1, "a real")) return false;
                    std::uint32_t bits = static_cast<std::uint32_t>(readBigEndian(data_ + pos, 4));
                    out = Value(static_cast<double>(std::bit_cast<float>(bits)));
                    return true;
                }
                if (nibble == 3) {
                    if (!need(pos, 8, 1, "a real")) return false;
                    out = Value(std::bit_cast<double>(readBigEndian(data_ + pos, 8)));
                    return true;
                }
                return fail("a real is neither 4 nor 8 bytes long");
            }
            case 0x30:
                if (marker != kDate) return fail("unknown object marker");
                if (!need(pos, 8, 1, "a date")) return false;
                out = Value(Date{std::bit_cast<double>(readBigEndian(data_ + pos, 8))});
                return true;
            case kData: {
                std::uint64_t length;
                if (!readLength(pos, nibble, length) || !need(pos, length, 1, "a data object") || !charge(length))
                    return false;
                out = Value(Data(data_ + pos, data_ + pos + length));
                return true;
            }
            case kAscii:
            case kUtf16: {
                std::string text;
                if (!parseString(pos, marker, text)) return false;
                out = Value(std::move(text));
                return true;
            }
            case kUid: {
                unsigned width = nibble + 1u;
                if (width > 8) return fail("a UID is wider than 8 bytes");
                if (!need(pos, width, 1, "a UID")) return false;
                out = Value(Uid{readBigEndian(data_ + pos, width)});
                return true;
            }
            case kArray:
            case kSet: return parseArray(ref, pos, nibble, depth, out);
            case kDict: return parseDictionary(ref, pos, nibble, depth, out);
            default: return fail("unknown object marker");
        }
    }

    bool parseInteger(std::uint64_t pos, std::uint8_t nibble, Value& out) {
        if (nibble > 4) return fail("an integer is wider than 16 bytes");
        unsigned width = 1u << nibble;
        if (!need(pos, width, 1, "an integer")) return false;
        if (width < 8) {
            out = Value(Integer::fromUnsigned(readBigEndian(data_ + pos, width)));
        } else if (width == 8) {
            out = Value(Integer::fromSigned(static_cast<std::int64_t>(readBigEndian(data_ + pos, 8))));
        } else {
            // 16-byte integers carry values above INT64_MAX (high half zero), and some
            // writers also use them for negative values (high half all ones).
            std::uint64_t high = readBigEndian(data_ + pos, 8);
            std::uint64_t low = readBigEndian(data_ + pos + 8, 8);
            if (high == 0) {
                out = Value(Integer::fromUnsigned(low));
            } else if (high == ~std::uint64_t{0} && (low >> 63)) {
                out = Value(Integer::fromSigned(static_cast<std::int64_t>(low)));
            } else {
                return fail("an integer does not fit in 64 bits");
            }
        }
        return true;
    }

    bool parseString(std::uint64_t pos, std::uint8_t marker, std::string& text) {
        std::uint64_t length;
        if (!readLength(pos, marker & 0x0F, length)) return false;
        if ((marker & 0xF0) == kAscii) {
            if (!need(pos, length, 1, "a string") || !charge(length)) return false;
            std::string_view bytes(reinterpret_cast<const char*>(data_ + pos), length);
            if (!isAscii(bytes)) return fail("an ASCII string holds a byte above 0x7F");
            text.assign(bytes);
            return true;
        }
        if ((marker & 0xF0) != kUtf16) return fail("a dictionary key is not a string");
        if (!need(pos, length, 2, "a string") || !charge(length * 3)) return false;
        if (!appendUtf16AsUtf8(data_ + pos, length, text)) return fail("a UTF-16 string holds an unpaired surrogate");
        return true;
    }

    bool enter(std::uint64_t ref, unsigned depth) {
        if (depth >= kMaxDepth) return fail("containers are nested too deeply");
        if (inProgress_[ref]) return fail("a container contains itself");
        inProgress_[ref] = 1;
        return true;
    }

    std::uint64_t refAt(std::uint64_t pos) const { return readBigEndian(data_ + pos, refSize_); }

    bool parseArray(std::uint64_t ref, std::uint64_t pos, std::uint8_t nibble, unsigned depth, Value& out) {
        std::uint64_t count;
        if (!readLength(pos, nibble, count) || !need(pos, count, refSize_, "an array")) return false;
        if (!charge(count * sizeof(Value)) || !enter(ref, depth)) return false;
        Array items(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            if (!parse(refAt(pos + i * refSize_), depth + 1, items[i])) return false;
        }
        inProgress_[ref] = 0;
        out = Value(std::move(items));
        return true;
    }

    bool parseDictionary(std::uint64_t ref, std::uint64_t pos, std::uint8_t nibble, unsigned depth, Value& out) {
        std::uint64_t count;
        if (!readLength(pos, nibble, count) || !need(pos, count, 2ull * refSize_, "a dictionary")) return false;
        if (!charge(count * sizeof(Dictionary::Entry)) || !enter(ref, depth)) return false;
        Dictionary dictionary;
        dictionary.reserve(count);
        const std::uint64_t valuesPos = pos + count * refSize_;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::string key;
            if (!parseKey(refAt(pos + i * refSize_), key)) return false;
            if (dictionary.contains(key)) return fail("a dictionary holds the key \"" + key + "\" twice");
            Value value;
            if (!parse(refAt(valuesPos + i * refSize_), depth + 1, value)) return false;
            dictionary.append(std::move(key), std::move(value));
        }
        inProgress_[ref] = 0;
        out = Value(std::move(dictionary));
        return true;
    }

    bool parseKey(std::uint64_t ref, std::string& key) {
        if (ref >= objectCount_) return fail("an object reference is outside the object table");
        std::uint64_t pos = readBigEndian(data_ + tableOffset_ + ref * offsetSize_, offsetSize_);
        if (pos < kHeaderSize || pos >= objectsEnd_) return fail("an object offset is outside the object data");
        const std::uint8_t marker = data_[pos++];
        return parseString(pos, marker, key);
    }

    const std::uint8_t* data_;
    std::size_t size_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t top_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::uint64_t objectsEnd_ = 0;
    std::uint64_t budget_ = 0;
    std::vector<std::uint8_t> inProgress_;
    std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Writer: flattens the tree into an object table (leaves that are equal share one object),
// then writes the objects with the smallest reference and offset widths that fit.

unsigned widthFor(std::uint64_t maxValue) {
    if (maxValue <= 0xFF) return 1;
    if (maxValue <= 0xFFFF) return 2;
    if (maxValue <= 0xFFFFFFFFull) return 4;
    return 8;
}

class Writer {
public:
    Result<std::vector<std::uint8_t>> write(const Value& root) {
        if (!flatten(root, 0)) return commonError("Cannot write binary property list: " + error_);
        refSize_ = widthFor(objects_.size() - 1);
        out_.reserve(estimate_ + objects_.size() * 9 + refs_.size() * refSize_ + 64);
        out_.insert(out_.end(), kMagic, kMagic + kHeaderSize);
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const Object& object : objects_) {
            offsets.push_back(out_.size());
            if (!writeObject(object)) return commonError("Cannot write binary property list: " + error_);
        }
        const std::uint64_t tableOffset = out_.size();
        const unsigned offsetSize = widthFor(offsets.empty() ? 0 : offsets.back());
        for (std::uint64_t offset : offsets) putBigEndian(offset, offsetSize);
        std::uint8_t trailer[kTrailerSize] = {};
        trailer[6] = static_cast<std::uint8_t>(offsetSize);
        trailer[7] = static_cast<std::uint8_t>(refSize_);
        storeBigEndian(trailer + 8, objects_.size());
        storeBigEndian(trailer + 16, 0);
        storeBigEndian(trailer + 24, tableOffset);
        out_.insert(out_.end(), trailer, trailer + kTrailerSize);
        return std::move(out_);
    }

private:
    // A value, or a dictionary key (a string that is not a Value of its own).
    struct Object {
        const Value* value = nullptr;
        const std::string* key = nullptr;
        std::size_t firstRef = 0;
        std::uint64_t hash = 0;
    };

    static void storeBigEndian(std::uint8_t* p, std::uint64_t v) {
        for (int i = 7; i >= 0; --i) {
            p[i] = static_cast<std::uint8_t>(v);
            v >>= 8;
        }
    }

    void putBigEndian(std::uint64_t v, unsigned width) {
        for (unsigned i = width; i-- > 0;) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    void putHeader(std::uint8_t marker, std::uint64_t length) {
        if (length < 0x0F) {
            out_.push_back(static_cast<std::uint8_t>(marker | length));
            return;
        }
        out_.push_back(static_cast<std::uint8_t>(marker | 0x0F));
        putUnsigned(length);
    }

    void putUnsigned(std::uint64_t v) {
        unsigned width = widthFor(v);
        out_.push_back(static_cast<std::uint8_t>(kInt | std::countr_zero(width)));
        putBigEndian(v, width);
    }

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    static std::uint64_t mix(std::uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ull;
        x ^= x >> 33;
        return x;
    }

    static std::uint64_t leafHash(const Object& object) {
        if (const std::string* s = stringOf(object)) return std::hash<std::string_view>{}(*s);
        const Value& v = *object.value;
        const auto kind = static_cast<std::uint64_t>(v.kind()) << 56;
        switch (v.kind()) {
            case Kind::Boolean: return mix(kind | *v.boolean());
            case Kind::Integer: return mix(v.integer()->bits ^ kind ^ (v.integer()->isUnsigned ? 1ull << 60 : 0));
            case Kind::Real: return mix(std::bit_cast<std::uint64_t>(*v.real()) ^ kind);
            case Kind::Date: return mix(std::bit_cast<std::uint64_t>(v.date()->secondsSinceReferenceDate) ^ kind);
            case Kind::Data: {
                const Data& d = *v.data();
                return mix(std::hash<std::string_view>{}(
                               std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) ^
                           kind);
            }
            case Kind::Uid: return mix(v.uid()->value ^ kind);
            default: return kind;
        }
    }

    void growTable() {
        std::vector<std::uint32_t> old = std::move(table_);
        table_.assign(old.empty() ? 1024 : old.size() * 2, 0);
        const std::size_t mask = table_.size() - 1;
        for (std::uint32_t slot : old) {
            if (!slot) continue;
            std::size_t i = objects_[slot - 1].hash & mask;
            while (table_[i]) i = (i + 1) & mask;
            table_[i] = slot;
        }
    }

    // Finds the object that an equal leaf already has; records a new one otherwise.
    std::uint32_t leafIndex(Object object) {
        if (2 * (leafCount_ + 1) > table_.size()) growTable();
        object.hash = leafHash(object);
        const std::size_t mask = table_.size() - 1;
        std::size_t i = object.hash & mask;
        while (std::uint32_t slot = table_[i]) {
            const Object& existing = objects_[slot - 1];
            if (existing.hash == object.hash && sameLeaf(existing, object)) return slot - 1;
            i = (i + 1) & mask;
        }
        objects_.push_back(object);
        table_[i] = static_cast<std::uint32_t>(objects_.size());
        ++leafCount_;
        return static_cast<std::uint32_t>(objects_.size() - 1);
    }

    static const std::string* stringOf(const Object& o) { return o.key ? o.key : (o.value ? o.value->string() : nullptr); }

    static bool sameLeaf(const Object& a, const Object& b) {
        const std::string* sa = stringOf(a);
        const std::string* sb = stringOf(b);
        if (sa || sb) return sa && sb && *sa == *sb;
        const Value& x = *a.value;
        const Value& y = *b.value;
        if (x.kind() != y.kind()) return false;
        switch (x.kind()) {
            case Kind::Boolean: return *x.boolean() == *y.boolean();
            case Kind::Integer: return x.integer()->bits == y.integer()->bits && x.integer()->isUnsigned == y.integer()->isUnsigned;
            case Kind::Real: return std::bit_cast<std::uint64_t>(*x.real()) == std::bit_cast<std::uint64_t>(*y.real());
            case Kind::Date:
                return std::bit_cast<std::uint64_t>(x.date()->secondsSinceReferenceDate) ==
                       std::bit_cast<std::uint64_t>(y.date()->secondsSinceReferenceDate);
            case Kind::Data: return *x.data() == *y.data();
            case Kind::Uid: return x.uid()->value == y.uid()->value;
            default: return false;
        }
    }

    bool addKey(const std::string& key, std::size_t slot) {
        estimate_ += key.size() * 2 + 3;
        refs_[slot] = leafIndex(Object{nullptr, &key, 0, 0});
        return true;
    }

    // Returns false on failure; the index of the added object lands in refs_[slot] (or is the
    // root when slot is npos).
    bool flatten(const Value& value, unsigned depth, std::size_t slot = static_cast<std::size_t>(-1)) {
        const Array* array = value.array();
        const Dictionary* dictionary = value.dictionary();
        if (!array && !dictionary) {
            if (const Data* data = value.data()) estimate_ += data->size() + 9;
            if (const std::string* s = value.string()) estimate_ += s->size() * 2 + 9;
            std::uint32_t index = leafIndex(Object{&value, nullptr, 0, 0});
            if (slot != static_cast<std::size_t>(-1)) refs_[slot] = index;
            return true;
        }
        if (depth >= kMaxDepth) return fail("containers are nested too deeply");
        const std::uint32_t index = static_cast<std::uint32_t>(objects_.size());
        if (slot != static_cast<std::size_t>(-1)) refs_[slot] = index;
        const std::size_t count = array ? array->size() : dictionary->size();
        const std::size_t first = refs_.size();
        objects_.push_back(Object{&value, nullptr, first, 0});
        estimate_ += 9;
        if (array) {
            refs_.resize(first + count);
            for (std::size_t i = 0; i < count; ++i) {
                if (!flatten((*array)[i], depth + 1, first + i)) return false;
            }
        } else {
            refs_.resize(first + 2 * count);
            std::size_t i = 0;
            for (const auto& [key, item] : *dictionary) {
                if (!addKey(key, first + i)) return false;
                ++i;
            }
            i = 0;
            for (const auto& [key, item] : *dictionary) {
                if (!flatten(item, depth + 1, first + count + i)) return false;
                ++i;
            }
        }
        return true;
    }

    bool writeString(const std::string& s) {
        if (isAscii(s)) {
            putHeader(kAscii, s.size());
            out_.insert(out_.end(), s.begin(), s.end());
            return true;
        }
        units_.clear();
        if (!utf8ToUtf16(s, units_)) return fail("a string is not valid UTF-8");
        putHeader(kUtf16, units_.size());
        const std::size_t at = out_.size();
        out_.resize(at + 2 * units_.size());
        std::uint8_t* p = out_.data() + at;
        for (std::uint16_t u : units_) {
            *p++ = static_cast<std::uint8_t>(u >> 8);
            *p++ = static_cast<std::uint8_t>(u);
        }
        return true;
    }

    void writeRefs(std::size_t first, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) putBigEndian(refs_[first + i], refSize_);
    }

    bool writeObject(const Object& object) {
        if (object.key) return writeString(*object.key);
        const Value& value = *object.value;
        switch (value.kind()) {
            case Kind::Boolean: out_.push_back(*value.boolean() ? kTrue : kFalse); return true;
            case Kind::Integer: {
                const Integer& i = *value.integer();
                if (i.isUnsigned && (i.bits >> 63)) {
                    out_.push_back(kInt | 4);
                    putBigEndian(0, 8);
                    putBigEndian(i.bits, 8);
                } else if (i.isNegative()) {
                    out_.push_back(kInt | 3);
                    putBigEndian(i.bits, 8);
                } else {
                    putUnsigned(i.bits);
                }
                return true;
            }
            case Kind::Real:
                out_.push_back(kReal | 3);
                putBigEndian(std::bit_cast<std::uint64_t>(*value.real()), 8);
                return true;
            case Kind::Date:
                out_.push_back(kDate);
                putBigEndian(std::bit_cast<std::uint64_t>(value.date()->secondsSinceReferenceDate), 8);
                return true;
            case Kind::Data: {
                const Data& data = *value.data();
                putHeader(kData, data.size());
                out_.insert(out_.end(), data.begin(), data.end());
                return true;
            }
            case Kind::String: return writeString(*value.string());
            case Kind::Uid: {
                std::uint64_t v = value.uid()->value;
                unsigned width = v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFFull ? 4 : 8;
                out_.push_back(static_cast<std::uint8_t>(kUid | (width - 1)));
                putBigEndian(v, width);
                return true;
            }
            case Kind::Array: {
                std::size_t count = value.array()->size();
                putHeader(kArray, count);
                writeRefs(object.firstRef, count);
                return true;
            }
            case Kind::Dictionary: {
                std::size_t count = value.dictionary()->size();
                putHeader(kDict, count);
                writeRefs(object.firstRef, 2 * count);
                return true;
            }
        }
        return false;
    }

    std::vector<Object> objects_;
    std::vector<std::uint32_t> refs_;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint16_t> units_;
    std::vector<std::uint32_t> table_;
    std::size_t leafCount_ = 0;
    std::size_t estimate_ = 0;
    unsigned refSize_ = 1;
    std::string error_;
};

}  // namespace

bool isBinaryPlist(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kHeaderSize && std::memcmp(bytes.data(), kMagic, kHeaderSize) == 0;
}

Result<Value> readBinary(std::span<const std::uint8_t> bytes) { return Reader(bytes).read(); }

Result<std::vector<std::uint8_t>> writeBinary(const Value& root) { return Writer().write(root); }

}  // namespace orvane::plist
