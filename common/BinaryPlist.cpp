#include "common/BinaryPlist.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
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

// The reader's working memory (a mark per object, the decoded keys), kept by each thread
// between reads so that reading a large list again reuses it instead of faulting fresh pages in.
struct ReaderScratch {
    std::vector<std::uint32_t> marks;
    std::vector<std::string> keys;
    std::vector<std::pair<std::size_t, std::size_t>> keyHashes;

    // After a read of something huge the memory goes back rather than stay with the thread.
    static constexpr std::size_t kKeptBytes = 64u << 20;
    void trim() {
        const std::size_t held = marks.capacity() * sizeof(std::uint32_t) + keys.capacity() * sizeof(std::string) +
                                 keyHashes.capacity() * sizeof(keyHashes[0]);
        keys.clear();
        if (held <= kKeptBytes) return;
        marks = {};
        keys = {};
        keyHashes = {};
    }
};

ReaderScratch& readerScratch() {
    thread_local ReaderScratch scratch;
    return scratch;
}

class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, ReaderScratch& scratch)
        : data_(bytes.data()), size_(bytes.size()), scratch_(scratch), marks_(scratch.marks), keys_(scratch.keys),
          keyHashes_(scratch.keyHashes) {
        keys_.clear();
    }
    ~Reader() { scratch_.trim(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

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
            case kAscii: {
                // Built straight from the input at its exact size: no empty string to grow.
                std::uint64_t length = 0;
                if (!readLength(pos, nibble, length) || !need(pos, length, 1, "a string") || !charge(length)) return false;
                const char* text = reinterpret_cast<const char*>(data_ + pos);
                if (!isAscii({text, length})) return fail("an ASCII string holds a byte above 0x7F");
                storage.emplace<std::string>(text, length);
                return true;
            }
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
    // The decoded key, valid until the next key is read; nullptr after a failure.
    const std::string* parseKey(std::uint64_t ref) {
        if (ref >= objectCount_) {
            fail("an object reference is outside the object table");
            return nullptr;
        }
        if (const std::uint32_t known = marks_[ref] & kKeyIndex) {
            const std::string& cached = keys_[known - 1];
            return charge(cached.size()) ? &cached : nullptr;
        }
        std::uint64_t pos = 0;
        if (!locate(ref, pos)) return nullptr;
        const std::uint8_t marker = data_[pos++];
        if (keys_.size() >= kKeyIndex - 1) {
            // No room to remember it: decoded each time it is referenced.
            uncachedKey_.clear();
            return parseString(pos, marker, uncachedKey_) ? &uncachedKey_ : nullptr;
        }
        std::string& key = keys_.emplace_back();
        if (!parseString(pos, marker, key)) return nullptr;
        marks_[ref] |= static_cast<std::uint32_t>(keys_.size());
        return &key;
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
        auto& entries = dictionary.entries();
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::string* key = parseKey(refAt(pos + i * refSize_));
            if (!key) return false;
            Value& value = entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(*key), std::forward_as_tuple()).second;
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
                    // Length and last byte first: most distinct keys differ there, which spares a
                    // call to compare the texts.
                    const std::string& a = entries[i].first;
                    const std::string& b = entries[j].first;
                    if (a.size() == b.size() && (a.empty() || (a.back() == b.back() && a == b))) return &a;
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
    ReaderScratch& scratch_;
    std::vector<std::uint32_t>& marks_;
    std::vector<std::string>& keys_;
    std::string uncachedKey_;
    std::vector<std::pair<std::size_t, std::size_t>>& keyHashes_;
    std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Writer: flattens the tree into an object table (leaves that are equal share one object,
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

bool isBinaryPlist(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kHeaderSize && std::memcmp(bytes.data(), kMagic, kHeaderSize) == 0;
}

Result<Value> readBinary(std::span<const std::uint8_t> bytes) { return Reader(bytes, readerScratch()).read(); }

Result<std::vector<std::uint8_t>> writeBinary(const Value& root) { return Writer(writerScratch()).write(root); }

Result<std::vector<std::uint8_t>> writeBinary(const Dictionary& root) { return Writer(writerScratch()).write(root); }

}  // namespace orvane::plist
