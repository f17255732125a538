/*
 * Turns the bytes of a binary property list into a Value tree, or lets a caller walk its
 * containers without building them. open() has to succeed first, since it checks the trailer, sets
 * the budget and zeroes the marks. From a reference, locate() finds the marker byte, readLength()
 * and need() settle how much data follows and whether it is there, and readValue() picks the
 * decoder, recursing through readArray() and readDictionary(). Dictionary keys go through key()
 * instead, which remembers decoded strings by way of their marks. Failures come back as false or a
 * null pointer, with the message kept in error_.
 */
#include "common/BinaryPlistObjectReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>

#include "common/BinaryPlistFormat.h"

namespace orvane::plist::binary {

namespace {

// Shared objects are expanded into copies, so a small file can describe an enormous tree
// (an array referencing another one twice, many levels deep). The reader charges every
// value and payload byte it builds against this budget and stops when it is spent.
constexpr std::uint64_t kBaseBudget = 32ull << 20;
// Added to the base for each byte of input: a file of 1 MiB may expand to 32 + 16 = 48 MiB of
// charged values and payload.
constexpr std::uint64_t kBudgetPerInputByte = 16;

// Checks no bounds, so callers run need() or an equivalent test first. The copies through memcpy
// are there because objects start at any byte, aligned or not. Widths such as 3, which a UID can
// have, take the loop.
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
    // Three bytes per unit is the worst case: a lone unit needs at most three, and a surrogate
    // pair needs four for its two units.
    out.reserve(out.size() + units * 3);
    for (std::uint64_t i = 0; i < units; ++i) {
        std::uint32_t c = (std::uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // A high surrogate must be followed by a low one. D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600, written as F0 9F 98 80. The extra ++i skips the low half, which would
        // otherwise be read as unpaired.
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

}  // namespace

void ReaderScratch::trim() {
    const std::size_t held = marks.capacity() * sizeof(std::uint32_t) + keys.capacity() * sizeof(std::string) +
                             keyHashes.capacity() * sizeof(keyHashes[0]);
    // The decoded key texts are dropped whichever way the size test below goes; clearing leaves
    // the capacity measured above as it was.
    keys.clear();
    if (held <= kKeptBytes) return;
    marks = {};
    keys = {};
    keyHashes = {};
}

// Keeps a pointer to the input rather than a copy, so the bytes must outlive the reader. Keys left
// in the scratch by an earlier read are dropped, because the key numbers stored in the marks count
// from the start of keys_.
ObjectReader::ObjectReader(std::span<const std::uint8_t> bytes, ReaderScratch& scratch)
    : data_(bytes.data()), size_(bytes.size()), scratch_(scratch), marks_(scratch.marks), keys_(scratch.keys),
      keyHashes_(scratch.keyHashes) {
    keys_.clear();
}

// The first message wins, so the most specific error, raised deepest in the recursion, is not
// overwritten on the way out. Returning false lets callers write "return fail(...)".
bool ObjectReader::fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
}

bool ObjectReader::failPastEnd(const char* what) { return fail(std::string(what) + " runs past the end of the object data"); }

// The trailer goes first because the size of marks_ comes from it. By then objectCount_ is known
// to fit in the offset table, so a tiny file cannot ask for a huge array of marks.
bool ObjectReader::open() {
    if (!readTrailer()) return false;
    budget_ = kBaseBudget + kBudgetPerInputByte * size_;
    marks_.assign(objectCount_, 0);
    return true;
}

// The smallest accepted size is 8 + 32 + 1 = 41 bytes, which also keeps the trailer pointer below
// inside the input. The first six trailer bytes are not looked at.
bool ObjectReader::readTrailer() {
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
    // Object bounds run up to the trailer, so they take in the offset table as well.
    objectsEnd_ = size_ - kTrailerSize;
    if (tableOffset_ < kHeaderSize + 1 || tableOffset_ > objectsEnd_) return fail("the offset table lies outside the file");
    // Dividing avoids the overflow that objectCount_ * offsetSize_ could hit with a huge count.
    // With 10 bytes of table and 4-byte offsets, at most 2 objects pass.
    if (objectCount_ > (objectsEnd_ - tableOffset_) / offsetSize_) return fail("the offset table is truncated");
    return true;
}

// Loads eight bytes whatever the width and shifts the surplus away: for width 2, bytes 01 02 end
// up on top and the shift by 48 leaves 0x0102. Reading past a short entry stays inside the input
// because the 32-byte trailer follows the table. The width must be 1 to 8, as a shift by 64 is
// undefined; readTrailer() has checked this.
std::uint64_t ObjectReader::readWidth(const std::uint8_t* p, unsigned width) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v) >> (64 - 8 * width);
}

// Reads the length that follows a marker: the low nibble, or an integer object after it.
inline bool ObjectReader::readLength(std::uint64_t& pos, std::uint8_t nibble, std::uint64_t& length) {
    // Lengths up to 14 fit in the nibble; 15 means that an integer object follows. For 5F 11 01 2C
    // the nibble is 15, marker 11 announces 1 << 1 = 2 bytes, and the length is 0x012C = 300, with
    // pos left on the first character.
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

// Expects pos <= objectsEnd_, or the subtraction would wrap. locate() and readLength() keep that
// true. The multiplication is checked because a count of 2^60 with 16-byte entries would otherwise
// wrap to 0 and pass.
inline bool ObjectReader::need(std::uint64_t pos, std::uint64_t count, std::uint64_t unit, const char* what) {
    std::uint64_t bytes;
    if (__builtin_mul_overflow(count, unit, &bytes) || bytes > objectsEnd_ - pos) [[unlikely]]
        return failPastEnd(what);
    return true;
}

// Where an object starts, after checking its reference and offset.
inline bool ObjectReader::locate(std::uint64_t ref, std::uint64_t& pos) {
    if (ref >= objectCount_) return fail("an object reference is outside the object table");
    pos = readWidth(data_ + tableOffset_ + ref * offsetSize_, offsetSize_);
    // Being strictly below objectsEnd_ guarantees that the marker byte exists, so callers read
    // data_[pos] without another test.
    if (pos < kHeaderSize || pos >= objectsEnd_) return fail("an object offset is outside the object data");
    return true;
}

bool ObjectReader::marker(std::uint64_t ref, std::uint8_t& out) {
    std::uint64_t pos = 0;
    if (!locate(ref, pos)) return false;
    out = data_[pos];
    return true;
}

// Reports where the references start and how many there are, after checking that they all lie
// within bounds. It neither charges the budget nor calls enter(), so a caller that descends
// through it gets no depth or cycle check from here.
bool ObjectReader::container(std::uint64_t ref, Container& out) {
    std::uint64_t pos = 0;
    if (!locate(ref, pos)) return false;
    const std::uint8_t marker = data_[pos++];
    const std::uint8_t kind = marker & 0xF0;
    if (kind != kArray && kind != kSet && kind != kDict) return fail("an object that should be a container is none");
    std::uint64_t count = 0;
    if (!readLength(pos, marker & 0x0F, count)) return false;
    // A dictionary holds count key references followed by count value references, hence two per
    // entry.
    if (!need(pos, count, (kind == kDict ? 2ull : 1ull) * refSize_, kind == kDict ? "a dictionary" : "an array"))
        return false;
    out = Container{kind, count, pos};
    return true;
}

// True with an empty valueRef means the key is absent; false means the list is malformed or the
// budget is spent. The first match ends the scan, so later duplicates go unnoticed. Looking at a
// remembered key still charges its length, so repeated searches use up budget.
bool ObjectReader::find(const Container& dictionary, std::string_view wanted, std::optional<std::uint64_t>& valueRef) {
    valueRef.reset();
    for (std::uint64_t i = 0; i < dictionary.count; ++i) {
        const std::string* name = key(keyAt(dictionary, i));
        if (!name) return false;
        if (*name == wanted) {
            valueRef = valueAt(dictionary, i);
            return true;
        }
    }
    return true;
}

bool ObjectReader::uid(std::uint64_t ref, std::uint64_t& out) {
    std::uint64_t pos = 0;
    if (!locate(ref, pos)) return false;
    const std::uint8_t marker = data_[pos++];
    if ((marker & 0xF0) != kUid) return fail("an object reference of the archive is no UID");
    // The nibble of a UID is its byte count less one, unlike an integer's power of two: 81 01 00
    // is a 2-byte UID of value 256.
    const unsigned width = (marker & 0x0F) + 1u;
    if (width > 8) return fail("a UID is wider than 8 bytes");
    if (!need(pos, width, 1, "a UID")) return false;
    out = readBigEndian(data_ + pos, width);
    return true;
}

// Fills out, a default value, with the object; out's storage is built in place.
bool ObjectReader::readValue(std::uint64_t ref, unsigned depth, Value& out) {
    std::uint64_t pos = 0;
    // Charged on each visit, not once per object, which is what makes repeated expansion of a
    // shared object run out of budget.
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
        case kInt: return readInteger(pos, nibble, out);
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
            // The order matters: the length is bounded by the input and then paid for before any
            // memory is allocated for it.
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
        case kUtf16: return readString(pos, marker, storage.emplace<std::string>());
        case kUid: {
            const unsigned width = nibble + 1u;
            if (width > 8) return fail("a UID is wider than 8 bytes");
            if (!need(pos, width, 1, "a UID")) return false;
            storage.emplace<Uid>(Uid{readBigEndian(data_ + pos, width)});
            return true;
        }
        // Sets come out as arrays, so the tree does not tell the two apart.
        case kArray:
        case kSet: return readArray(ref, pos, nibble, depth, out);
        case kDict: return readDictionary(ref, pos, nibble, depth, out);
        default: return fail("unknown object marker");
    }
}

bool ObjectReader::readInteger(std::uint64_t pos, std::uint8_t nibble, Value& out) {
    if (nibble > 4) return fail("an integer is wider than 16 bytes");
    const unsigned width = 1u << nibble;
    if (!need(pos, width, 1, "an integer")) return false;
    auto& storage = out.storage();
    // Integers shorter than 8 bytes are unsigned while 8-byte ones are signed: 10 FF is 255, but
    // 13 followed by eight FF bytes is -1.
    if (width < 8) {
        storage.emplace<Integer>(Integer::fromUnsigned(readBigEndian(data_ + pos, width)));
    } else if (width == 8) {
        storage.emplace<Integer>(Integer::fromSigned(static_cast<std::int64_t>(readBigEndian(data_ + pos, 8))));
    } else {
        // 16-byte integers carry values above INT64_MAX (high half zero), and some
        // writers also use them for negative values (high half all ones).
        const std::uint64_t high = readBigEndian(data_ + pos, 8);
        const std::uint64_t low = readBigEndian(data_ + pos + 8, 8);
        // A zero high half with a low half of all ones gives 2^64 - 1. A high half of all ones
        // with low FFFFFFFFFFFFFFFE gives -2; the low half's top bit must be set too, or the value
        // lies below INT64_MIN.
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

// Serves keys of both encodings and UTF-16 values. The UTF-16 branch appends, so text has to be
// empty on entry.
bool ObjectReader::readString(std::uint64_t pos, std::uint8_t marker, std::string& text) {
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
    // Charges the same three bytes per unit that the conversion reserves. The product cannot wrap,
    // as need() has already bounded length by the input size.
    if (!need(pos, length, 2, "a string") || !charge(length * 3)) return false;
    if (!appendUtf16AsUtf8(data_ + pos, length, text)) return fail("a UTF-16 string holds an unpaired surrogate");
    return true;
}

// Indexes marks_ without a check, so ref must have passed locate() first. The mark covers only
// containers still being read; a container shared by two finished siblings is no cycle. After an
// error the mark stays set until open() zeroes the table.
bool ObjectReader::enter(std::uint64_t ref, unsigned depth) {
    if (depth >= kMaxDepth) return fail("containers are nested too deeply");
    if (marks_[ref] & kInProgress) return fail("a container contains itself");
    marks_[ref] |= kInProgress;
    return true;
}

// The returned text is good only until the next call to key(), which may move keys_ or overwrite
// uncachedKey_; callers compare or copy it at once.
const std::string* ObjectReader::key(std::uint64_t ref) {
    if (ref >= objectCount_) {
        fail("an object reference is outside the object table");
        return nullptr;
    }
    // The mark stores the key's position plus one, so 0 means not decoded yet: the first key is
    // marked 1 and found in keys_[0]. Reuse is charged again because a dictionary copies the text
    // each time.
    if (const std::uint32_t known = marks_[ref] & kKeyIndex) {
        const std::string& cached = keys_[known - 1];
        return charge(cached.size()) ? &cached : nullptr;
    }
    std::uint64_t pos = 0;
    if (!locate(ref, pos)) return nullptr;
    const std::uint8_t marker = data_[pos++];
    // Keeps the largest stored number within the kKeyIndex bits, so it cannot spill into the other
    // bits of the mark.
    if (keys_.size() >= kKeyIndex - 1) {
        // No room to remember it: decoded each time it is referenced.
        uncachedKey_.clear();
        return readString(pos, marker, uncachedKey_) ? &uncachedKey_ : nullptr;
    }
    std::string& key = keys_.emplace_back();
    if (!readString(pos, marker, key)) {
        keys_.pop_back();
        return nullptr;
    }
    // Set only after decoding succeeded, so no mark refers to an entry that was popped. The index
    // bits are still zero here, which is why OR is enough.
    marks_[ref] |= static_cast<std::uint32_t>(keys_.size());
    return &key;
}

bool ObjectReader::readArray(std::uint64_t ref, std::uint64_t pos, std::uint8_t nibble, unsigned depth, Value& out) {
    std::uint64_t count = 0;
    if (!readLength(pos, nibble, count) || !need(pos, count, refSize_, "an array")) return false;
    // Paid for before the array is created at full size, so a large count fails on the budget
    // rather than on allocation.
    if (!charge(count * sizeof(Value)) || !enter(ref, depth)) return false;
    Array& items = out.storage().emplace<Array>(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!readValue(refAt(pos + i * refSize_), depth + 1, items[i])) return false;
    }
    leave(ref);
    return true;
}

bool ObjectReader::readDictionary(std::uint64_t ref, std::uint64_t pos, std::uint8_t nibble, unsigned depth, Value& out) {
    std::uint64_t count = 0;
    if (!readLength(pos, nibble, count) || !need(pos, count, 2ull * refSize_, "a dictionary")) return false;
    if (!charge(count * sizeof(Dictionary::Entry)) || !enter(ref, depth)) return false;
    Dictionary& dictionary = out.storage().emplace<Dictionary>();
    dictionary.reserve(count);
    // With 3 entries and 2-byte references, the keys lie at pos to pos + 5 and the values start at
    // pos + 6.
    const std::uint64_t valuesPos = pos + count * refSize_;
    auto& entries = dictionary.entries();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string* name = key(refAt(pos + i * refSize_));
        if (!name) return false;
        // The key is copied into the entry before the value is read, since a nested dictionary
        // calls key() and may invalidate name. The reference to the value holds during the
        // recursion because nothing is appended to this dictionary until it returns.
        Value& value = entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(*name), std::forward_as_tuple()).second;
        if (!readValue(refAt(valuesPos + i * refSize_), depth + 1, value)) return false;
    }
    // Compares texts rather than references, so two separate string objects with the same content
    // count as duplicates, even if one is ASCII and the other UTF-16.
    if (const std::string* duplicate = duplicateKey(dictionary))
        return fail("a dictionary holds the key \"" + *duplicate + "\" twice");
    leave(ref);
    return true;
}

// Small dictionaries are compared pairwise; large ones (the store's spaces) by sorted hashes.
const std::string* ObjectReader::duplicateKey(const Dictionary& dictionary) {
    const auto& entries = dictionary.entries();
    const std::size_t n = entries.size();
    // At 16 entries this is at most 16 * 15 / 2 = 120 comparisons and needs no hashing or sorting.
    if (n <= 16) {
        for (std::size_t i = 1; i < n; ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                // Length and last byte first: most distinct keys differ there, which spares a
                // call to compare the texts.
                const std::string& a = entries[i].first;
                const std::string& b = entries[j].first;
                // The test for empty comes before back(), which is undefined on an empty string;
                // two empty keys are equal.
                if (a.size() == b.size() && (a.empty() || (a.back() == b.back() && a == b))) return &a;
            }
        }
        return nullptr;
    }
    keyHashes_.clear();
    for (std::size_t i = 0; i < n; ++i) keyHashes_.emplace_back(std::hash<std::string>{}(entries[i].first), i);
    std::sort(keyHashes_.begin(), keyHashes_.end());
    for (std::size_t i = 1; i < n; ++i) {
        // Equal hashes do not prove equal texts, so each entry is compared with all earlier ones
        // in its run of the same hash. Checking only the direct neighbour could miss a duplicate
        // separated by a colliding key.
        for (std::size_t j = i; j-- > 0 && keyHashes_[j].first == keyHashes_[i].first;) {
            if (entries[keyHashes_[i].second].first == entries[keyHashes_[j].second].first)
                return &entries[keyHashes_[i].second].first;
        }
    }
    return nullptr;
}

}  // namespace orvane::plist::binary
