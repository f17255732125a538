#include "common/BinaryPlist.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/Utf8.h"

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
constexpr std::uint64_t kBaseBudget = 32ull << 20;
constexpr std::uint64_t kBudgetPerInputByte = 16;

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
    units.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            units.push_back(static_cast<unsigned char>(s[i++]));
            continue;
        }
        const utf8::Sequence sequence = utf8::sequenceAt(s, i);
        if (!sequence.wellFormed) return false;
        static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        std::uint32_t c = static_cast<unsigned char>(s[i]) & kLeadBits[sequence.length];
        for (std::size_t k = 1; k < sequence.length; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(c));
        }
        i += sequence.length;
    }
    return true;
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

    Result<Value> read() {
        if (!readTrailer()) return commonError("Invalid binary property list: " + error_);
        budget_ = kBaseBudget + kBudgetPerInputByte * size_;
        marks_.assign(objectCount_, 0);
        Value root;
        if (!parse(top_, 0, root)) return commonError("Invalid binary property list: " + error_);
        return root;
    }

private:
    [[gnu::cold, gnu::noinline]] bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }
    [[gnu::cold, gnu::noinline]] bool fail(const char* message) { return fail(std::string(message)); }
    [[gnu::cold, gnu::noinline]] bool failPastEnd(const char* what) {
        return fail(std::string(what) + " runs past the end of the object data");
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
        return true;
    }

    [[gnu::always_inline]] bool charge(std::uint64_t amount) {
        if (amount > budget_) return fail("shared objects expand beyond the size limit");
        budget_ -= amount;
        return true;
    }

    // Reads the length that follows a marker: the low nibble, or an integer object after it.
    [[gnu::always_inline]] bool readLength(std::uint64_t& pos, std::uint8_t nibble, std::uint64_t& length) {
        if (nibble != 0x0F) [[likely]] {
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

    [[gnu::always_inline]] bool need(std::uint64_t pos, std::uint64_t count, std::uint64_t unit, const char* what) {
        std::uint64_t bytes;
        if (__builtin_mul_overflow(count, unit, &bytes) || bytes > objectsEnd_ - pos) [[unlikely]]
            return failPastEnd(what);
        return true;
    }

    // Where an object starts, after checking its reference and offset.
    [[gnu::always_inline]] bool locate(std::uint64_t ref, std::uint64_t& pos) {
        if (ref >= objectCount_) return fail("an object reference is outside the object table");
        pos = readWidth(data_ + tableOffset_ + ref * offsetSize_, offsetSize_);
        if (pos < kHeaderSize || pos >= objectsEnd_) return fail("an object offset is outside the object data");
        return true;
    }

    // Fills out, a default value, with the object; out's storage is built in place.
    bool parse(std::uint64_t ref, unsigned depth, Value& out) {
        std::uint64_t pos = 0;
        if (!locate(ref, pos) || !charge(sizeof(Value))) return false;
        auto& storage = out.storage();
        const std::uint8_t marker = data_[pos++];
        const std::uint8_t nibble = marker & 0x0F;
        switch (marker & 0xF0) {
            case 0x00:
                if (marker == kFalse || marker == kTrue) {
                    storage.emplace<bool>(marker == kTrue);
                    return true;
                }
                if (marker == 0x00) return fail("null objects are not supported");
                return fail("unknown object marker");
            case kInt: return parseInteger(pos, nibble, out);
            case kReal: {
                if (nibble == 2) {
                    if (!need(pos, 4, 1, "a real")) return false;
                    const auto bits = static_cast<std::uint32_t>(readBigEndian(data_ + pos, 4));
                    storage.emplace<double>(static_cast<double>(std::bit_cast<float>(bits)));
                    return true;
                }
                if (nibble == 3) {
                    if (!need(pos, 8, 1, "a real")) return false;
                    storage.emplace<double>(std::bit_cast<double>(readBigEndian(data_ + pos, 8)));
                    return true;
                }
                return fail("a real is neither 4 nor 8 bytes long");
            }
            case 0x30:
                if (marker != kDate) return fail("unknown object marker");
                if (!need(pos, 8, 1, "a date")) return false;
                storage.emplace<Date>(Date{std::bit_cast<double>(readBigEndian(data_ + pos, 8))});
                return true;
            case kData: {
                std::uint64_t length = 0;
                if (!readLength(pos, nibble, length) || !need(pos, length, 1, "a data object") || !charge(length))
                    return false;
                storage.emplace<Data>(data_ + pos, data_ + pos + length);
                return true;
            }
            case kAscii:
            case kUtf16: return parseString(pos, marker, storage.emplace<std::string>());
            case kUid: {
                const unsigned width = nibble + 1u;
                if (width > 8) return fail("a UID is wider than 8 bytes");
                if (!need(pos, width, 1, "a UID")) return false;
                storage.emplace<Uid>(Uid{readBigEndian(data_ + pos, width)});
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
        const unsigned width = 1u << nibble;
        if (!need(pos, width, 1, "an integer")) return false;
        auto& storage = out.storage();
        if (width < 8) {
            storage.emplace<Integer>(Integer::fromUnsigned(readBigEndian(data_ + pos, width)));
        } else if (width == 8) {
            storage.emplace<Integer>(Integer::fromSigned(static_cast<std::int64_t>(readBigEndian(data_ + pos, 8))));
        } else {
            // 16-byte integers carry values above INT64_MAX (high half zero), and some
            // writers also use them for negative values (high half all ones).
            const std::uint64_t high = readBigEndian(data_ + pos, 8);
            const std::uint64_t low = readBigEndian(data_ + pos + 8, 8);
            if (high == 0) {
                storage.emplace<Integer>(Integer::fromUnsigned(low));
            } else if (high == ~std::uint64_t{0} && (low >> 63)) {
                storage.emplace<Integer>(Integer::fromSigned(static_cast<std::int64_t>(low)));
            } else {
                return fail("an integer does not fit in 64 bits");
            }
        }
        return true;
    }

    bool parseString(std::uint64_t pos, std::uint8_t marker, std::string& text) {
        std::uint64_t length = 0;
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
        if (marks_[ref] & kInProgress) return fail("a container contains itself");
        marks_[ref] |= kInProgress;
        return true;
    }
    void leave(std::uint64_t ref) { marks_[ref] &= ~kInProgress; }

    // Keys are shared objects that thousands of dictionaries reference; each is checked and
    // decoded once and copied from then on.
    bool parseKey(std::uint64_t ref, std::string& key) {
        if (ref >= objectCount_) return fail("an object reference is outside the object table");
        if (const std::uint32_t known = marks_[ref] & kKeyIndex) {
            const std::string& cached = keys_[known - 1];
            if (!charge(cached.size())) return false;
            key = cached;
            return true;
        }
        std::uint64_t pos = 0;
        if (!locate(ref, pos)) return false;
        const std::uint8_t marker = data_[pos++];
        if (!parseString(pos, marker, key)) return false;
        if (keys_.size() < kKeyIndex - 1) {
            keys_.push_back(key);
            marks_[ref] |= static_cast<std::uint32_t>(keys_.size());
        }
        return true;
    }

    std::uint64_t refAt(std::uint64_t pos) const { return readWidth(data_ + pos, refSize_); }

    // Offsets and references of any width with one load: whatever they are read from lies
    // before the 32-byte trailer, so eight bytes can always be read.
    static std::uint64_t readWidth(const std::uint8_t* p, unsigned width) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return __builtin_bswap64(v) >> (64 - 8 * width);
    }

    bool parseArray(std::uint64_t ref, std::uint64_t pos, std::uint8_t nibble, unsigned depth, Value& out) {
        std::uint64_t count = 0;
        if (!readLength(pos, nibble, count) || !need(pos, count, refSize_, "an array")) return false;
        if (!charge(count * sizeof(Value)) || !enter(ref, depth)) return false;
        Array& items = out.storage().emplace<Array>(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            if (!parse(refAt(pos + i * refSize_), depth + 1, items[i])) return false;
        }
        leave(ref);
        return true;
    }

    bool parseDictionary(std::uint64_t ref, std::uint64_t pos, std::uint8_t nibble, unsigned depth, Value& out) {
        std::uint64_t count = 0;
        if (!readLength(pos, nibble, count) || !need(pos, count, 2ull * refSize_, "a dictionary")) return false;
        if (!charge(count * sizeof(Dictionary::Entry)) || !enter(ref, depth)) return false;
        Dictionary& dictionary = out.storage().emplace<Dictionary>();
        dictionary.reserve(count);
        const std::uint64_t valuesPos = pos + count * refSize_;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::string key;
            if (!parseKey(refAt(pos + i * refSize_), key)) return false;
            Value& value = dictionary.appendDefault(std::move(key));
            if (!parse(refAt(valuesPos + i * refSize_), depth + 1, value)) return false;
        }
        if (const std::string* duplicate = duplicateKey(dictionary))
            return fail("a dictionary holds the key \"" + *duplicate + "\" twice");
        leave(ref);
        return true;
    }

    // Small dictionaries are compared pairwise; large ones (the store's spaces) by sorted hashes.
    const std::string* duplicateKey(const Dictionary& dictionary) {
        const auto& entries = dictionary.entries();
        const std::size_t n = entries.size();
        if (n <= 16) {
            for (std::size_t i = 1; i < n; ++i) {
                for (std::size_t j = 0; j < i; ++j) {
                    if (entries[i].first == entries[j].first) return &entries[i].first;
                }
            }
            return nullptr;
        }
        keyHashes_.clear();
        for (std::size_t i = 0; i < n; ++i) keyHashes_.emplace_back(std::hash<std::string>{}(entries[i].first), i);
        std::sort(keyHashes_.begin(), keyHashes_.end());
        for (std::size_t i = 1; i < n; ++i) {
            for (std::size_t j = i; j-- > 0 && keyHashes_[j].first == keyHashes_[i].first;) {
                if (entries[keyHashes_[i].second].first == entries[keyHashes_[j].second].first)
                    return &entries[keyHashes_[i].second].first;
            }
        }
        return nullptr;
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
    // Per object: whether it is a container being read (a reference back to it is a cycle),
    // and one plus the index of its decoded text in keys_ once it was read as a key.
    static constexpr std::uint32_t kInProgress = 0x80000000u;
    static constexpr std::uint32_t kKeyIndex = 0x7FFFFFFFu;
    std::vector<std::uint32_t> marks_;
    std::vector<std::string> keys_;
    std::vector<std::pair<std::size_t, std::size_t>> keyHashes_;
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
    if (n > 0) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        b = (b ^ w) * k2;
    }
    return mix(a ^ mix(b) ^ (c * k0) ^ (d * k2));
}

class Writer {
public:
    Result<std::vector<std::uint8_t>> write(const Value& root) {
        if (!flatten(root, 0, nullptr)) return commonError("Cannot write binary property list: " + error_);
        refSize_ = widthFor(objects_.size() - 1);
        // Every object fits its bound, so the objects are written through a plain cursor; the
        // offset table and trailer get room for the widest offsets.
        const std::size_t objectsBound = kHeaderSize + payloadBound_ + refs_.size() * refSize_;
        const std::size_t bound = objectsBound + objects_.size() * widthFor(objectsBound) + kTrailerSize;
        table_ = {};  // done with sharing; its memory can go to the output
        out_.resize(bound);
        cursor_ = out_.data();
        put(kMagic, kHeaderSize);
        for (Object& object : objects_) {
            object.hash = static_cast<std::uint64_t>(cursor_ - out_.data());
            if (!writeObject(object)) return commonError("Cannot write binary property list: " + error_);
        }
        const std::uint64_t tableOffset = static_cast<std::uint64_t>(cursor_ - out_.data());
        const unsigned offsetSize = widthFor(objects_.back().hash);
        for (const Object& object : objects_) putBigEndian(object.hash, offsetSize);
        std::uint8_t trailer[kTrailerSize] = {};
        trailer[6] = static_cast<std::uint8_t>(offsetSize);
        trailer[7] = static_cast<std::uint8_t>(refSize_);
        storeBigEndian(trailer + 8, objects_.size(), 8);
        storeBigEndian(trailer + 16, 0, 8);
        storeBigEndian(trailer + 24, tableOffset, 8);
        put(trailer, kTrailerSize);
        out_.resize(static_cast<std::size_t>(cursor_ - out_.data()));
        return std::move(out_);
    }

private:
    // A value, or a dictionary key (a string that is not a Value of its own).
    struct Object {
        const Value* value = nullptr;
        const std::string* key = nullptr;
        std::uint32_t firstRef = 0;
        bool ascii = false;      // for strings: written as ASCII rather than UTF-16
        std::uint64_t hash = 0;  // while flattening; the object's offset once written
    };

    // The widest header: marker, integer marker, eight length bytes.
    static constexpr std::size_t kMaxHeader = 10;

    static void storeBigEndian(std::uint8_t* p, std::uint64_t v, unsigned width) {
        switch (width) {
            case 1: p[0] = static_cast<std::uint8_t>(v); return;
            case 2: {
                const auto b = __builtin_bswap16(static_cast<std::uint16_t>(v));
                std::memcpy(p, &b, 2);
                return;
            }
            case 4: {
                const auto b = __builtin_bswap32(static_cast<std::uint32_t>(v));
                std::memcpy(p, &b, 4);
                return;
            }
            default: {
                const auto b = __builtin_bswap64(v);
                std::memcpy(p, &b, 8);
                return;
            }
        }
    }

    void put(const void* bytes, std::size_t n) {
        if (n) std::memcpy(cursor_, bytes, n);
        cursor_ += n;
    }
    void putByte(std::uint8_t b) { *cursor_++ = b; }
    void putBigEndian(std::uint64_t v, unsigned width) {
        storeBigEndian(cursor_, v, width);
        cursor_ += width;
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

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    static const std::string* stringOf(const Object& o) { return o.key ? o.key : o.value->string(); }

    static std::uint64_t leafHash(const Object& object) {
        if (const std::string* s = stringOf(object)) return hashBytes(s->data(), s->size(), 0x5);
        const Value& v = *object.value;
        const auto kind = static_cast<std::uint64_t>(v.kind()) << 56;
        switch (v.kind()) {
            case Kind::Boolean: return mix(kind | *v.boolean());
            case Kind::Integer: return mix(v.integer()->bits ^ kind ^ (v.integer()->isUnsigned ? 1ull << 60 : 0));
            case Kind::Real: return mix(std::bit_cast<std::uint64_t>(*v.real()) ^ kind);
            case Kind::Date: return mix(std::bit_cast<std::uint64_t>(v.date()->secondsSinceReferenceDate) ^ kind);
            case Kind::Data: return hashBytes(v.data()->data(), v.data()->size(), kind);
            case Kind::Uid: return mix(v.uid()->value ^ kind);
            default: return kind;
        }
    }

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

    static std::size_t leafBound(const Object& object) {
        if (const std::string* s = stringOf(object)) return kMaxHeader + (object.ascii ? 1 : 2) * s->size();
        if (const Data* d = object.value->data()) return kMaxHeader + d->size();
        return 17;  // the widest number: a 16-byte integer after its marker
    }

    // Table slots hold the object's index plus one (zero: empty) in the low half and the top
    // half of its hash in the high half. The top half also picks the slot, so a probe touches
    // the object only when the hash matches and growing the table touches no object at all.
    static std::uint64_t slotOf(std::uint64_t hash, std::size_t index) { return (hash & ~0xFFFFFFFFull) | (index + 1); }
    static std::size_t home(std::uint64_t hashOrSlot, std::size_t mask) { return (hashOrSlot >> 32) & mask; }

    void growTable() {
        std::vector<std::uint64_t> old = std::move(table_);
        table_.assign(old.empty() ? 4096 : old.size() * 2, 0);
        const std::size_t mask = table_.size() - 1;
        for (std::uint64_t slot : old) {
            if (!slot) continue;
            std::size_t i = home(slot, mask);
            while (table_[i]) i = (i + 1) & mask;
            table_[i] = slot;
        }
    }

    // Finds the object that an equal leaf already has; records a new one otherwise.
    std::uint32_t leafIndex(Object object) {
        if (2 * (leafCount_ + 1) > table_.size()) growTable();
        object.hash = leafHash(object);
        const std::size_t mask = table_.size() - 1;
        const std::uint64_t tag = object.hash & ~0xFFFFFFFFull;
        std::size_t i = home(object.hash, mask);
        while (std::uint64_t slot = table_[i]) {
            if ((slot & ~0xFFFFFFFFull) == tag) {
                const std::uint32_t index = static_cast<std::uint32_t>(slot & 0xFFFFFFFFull) - 1;
                if (sameLeaf(objects_[index], object)) return index;
            }
            i = (i + 1) & mask;
        }
        if (const std::string* s = stringOf(object)) object.ascii = isAscii(*s);
        payloadBound_ += leafBound(object);
        objects_.push_back(object);
        table_[i] = slotOf(object.hash, objects_.size() - 1);
        ++leafCount_;
        return static_cast<std::uint32_t>(objects_.size() - 1);
    }

    // Dates and reals are hardly ever repeated (dates carry fractions of a second), so they
    // get objects of their own without a look-up.
    std::uint32_t unsharedIndex(const Value& value) {
        payloadBound_ += 9;
        objects_.push_back(Object{&value, nullptr, 0, false, 0});
        return static_cast<std::uint32_t>(objects_.size() - 1);
    }

    // Adds the value's objects; its own index goes to *slot (the root has none).
    bool flatten(const Value& value, unsigned depth, std::uint32_t* slot) {
        const Array* array = value.array();
        const Dictionary* dictionary = value.dictionary();
        if (value.kind() == Kind::Date || value.kind() == Kind::Real) {
            const std::uint32_t index = unsharedIndex(value);
            if (slot) *slot = index;
            return true;
        }
        if (!array && !dictionary) {
            const std::uint32_t index = leafIndex(Object{&value, nullptr, 0, false, 0});
            if (slot) *slot = index;
            return true;
        }
        if (depth >= kMaxDepth) return fail("containers are nested too deeply");
        if (objects_.size() >= std::numeric_limits<std::uint32_t>::max() ||
            refs_.size() >= std::numeric_limits<std::uint32_t>::max())
            return fail("too many objects");
        if (slot) *slot = static_cast<std::uint32_t>(objects_.size());
        const std::size_t count = array ? array->size() : dictionary->size();
        const std::size_t first = refs_.size();
        objects_.push_back(Object{&value, nullptr, static_cast<std::uint32_t>(first), false, 0});
        payloadBound_ += kMaxHeader;
        // Indices, not pointers, into refs_: the children's own references grow it.
        if (array) {
            refs_.resize(first + count);
            for (std::size_t i = 0; i < count; ++i) {
                std::uint32_t index = 0;
                if (!flatten((*array)[i], depth + 1, &index)) return false;
                refs_[first + i] = index;
            }
        } else {
            refs_.resize(first + 2 * count);
            std::size_t i = 0;
            for (const auto& entry : *dictionary) refs_[first + i++] = leafIndex(Object{nullptr, &entry.first, 0, false, 0});
            i = 0;
            for (const auto& entry : *dictionary) {
                std::uint32_t index = 0;
                if (!flatten(entry.second, depth + 1, &index)) return false;
                refs_[first + count + i++] = index;
            }
        }
        return true;
    }

    bool writeString(const std::string& s, bool ascii) {
        if (ascii) {
            putHeader(kAscii, s.size());
            put(s.data(), s.size());
            return true;
        }
        units_.clear();
        if (!utf8ToUtf16(s, units_)) return fail("a string is not valid UTF-8");
        putHeader(kUtf16, units_.size());
        for (std::uint16_t u : units_) {
            *cursor_++ = static_cast<std::uint8_t>(u >> 8);
            *cursor_++ = static_cast<std::uint8_t>(u);
        }
        return true;
    }

    void writeRefs(std::size_t first, std::size_t count) {
        const std::uint32_t* refs = refs_.data() + first;
        switch (refSize_) {
            case 1:
                for (std::size_t i = 0; i < count; ++i) *cursor_++ = static_cast<std::uint8_t>(refs[i]);
                return;
            case 2:
                for (std::size_t i = 0; i < count; ++i) putBigEndian(refs[i], 2);
                return;
            default:
                for (std::size_t i = 0; i < count; ++i) putBigEndian(refs[i], refSize_);
                return;
        }
    }

    bool writeObject(const Object& object) {
        if (object.key) return writeString(*object.key, object.ascii);
        const Value& value = *object.value;
        switch (value.kind()) {
            case Kind::Boolean: putByte(*value.boolean() ? kTrue : kFalse); return true;
            case Kind::Integer: {
                const Integer& i = *value.integer();
                if (i.isUnsigned && (i.bits >> 63)) {
                    putByte(kInt | 4);
                    putBigEndian(0, 8);
                    putBigEndian(i.bits, 8);
                } else if (i.isNegative()) {
                    putByte(kInt | 3);
                    putBigEndian(i.bits, 8);
                } else {
                    putUnsigned(i.bits);
                }
                return true;
            }
            case Kind::Real:
                putByte(kReal | 3);
                putBigEndian(std::bit_cast<std::uint64_t>(*value.real()), 8);
                return true;
            case Kind::Date:
                putByte(kDate);
                putBigEndian(std::bit_cast<std::uint64_t>(value.date()->secondsSinceReferenceDate), 8);
                return true;
            case Kind::Data: {
                const Data& data = *value.data();
                putHeader(kData, data.size());
                put(data.data(), data.size());
                return true;
            }
            case Kind::String: return writeString(*value.string(), object.ascii);
            case Kind::Uid: {
                const std::uint64_t v = value.uid()->value;
                const unsigned width = widthFor(v);
                putByte(static_cast<std::uint8_t>(kUid | (width - 1)));
                putBigEndian(v, width);
                return true;
            }
            case Kind::Array: {
                const std::size_t count = value.array()->size();
                putHeader(kArray, count);
                writeRefs(object.firstRef, count);
                return true;
            }
            case Kind::Dictionary: {
                const std::size_t count = value.dictionary()->size();
                putHeader(kDict, count);
                writeRefs(object.firstRef, 2 * count);
                return true;
            }
        }
        return false;
    }

    std::vector<Object> objects_;
    std::vector<std::uint32_t> refs_;
    std::vector<std::uint64_t> table_;
    std::vector<std::uint16_t> units_;
    std::vector<std::uint8_t> out_;
    std::uint8_t* cursor_ = nullptr;
    std::size_t leafCount_ = 0;
    std::size_t payloadBound_ = 0;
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
