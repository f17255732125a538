/*
 * Encodes leaves into one byte buffer as they arrive and keeps containers as runs of 32-bit object
 * numbers in a shared reference list, because the width of a reference is unknown until the last
 * object is added. The add methods keep running totals of bytes and references, from which
 * finish() computes the widths and the exact output size before it writes anything. finish() then
 * walks the objects in the order they were added, copying leaf bytes and writing container headers
 * and references, while a second cursor fills the offset table. The sizes counted on adding must
 * therefore match the bytes written later.
 */
#include "common/BinaryPlistObjects.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/BinaryPlistFormat.h"
#include "common/Utf8.h"

namespace orvane::plist::binary {

namespace {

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
        // Indexed by sequence length: the payload bits of the lead byte once its length prefix is
        // masked off.
        static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        std::uint32_t c = static_cast<unsigned char>(s[i]) & kLeadBits[sequence.length];
        for (std::size_t k = 1; k < sequence.length; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (c >= 0x10000) {
            // Code points past the basic plane become a surrogate pair. For U+1F600 the remainder
            // is 0xF600, whose upper ten bits 0x3D give 0xD83D and lower ten bits 0x200 give
            // 0xDE00.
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

// Rounds up to a power of two, since integer markers store the width as an exponent: 255 takes one
// byte, 256 two, 65536 four.
unsigned widthFor(std::uint64_t maxValue) {
    if (maxValue <= 0xFF) return 1;
    if (maxValue <= 0xFFFF) return 2;
    if (maxValue <= 0xFFFFFFFFull) return 4;
    return 8;
}

// The widest header: marker, integer marker, eight length bytes.
std::uint64_t headerSize(std::uint64_t length) { return length < 0x0F ? 1 : 2 + widthFor(length); }

// Writes big-endian numbers and object headers at a moving position.
struct Cursor {
    // Nothing here checks bounds; whoever makes the cursor has already reserved the exact number
    // of bytes.
    std::uint8_t* at;

    void put(const void* bytes, std::size_t n) {
        // An empty span may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (n) std::memcpy(at, bytes, n);
        at += n;
    }
    void putByte(std::uint8_t b) { *at++ = b; }
    // Expects a width from widthFor: any other falls to the default, which stores eight bytes but
    // advances by the width given. The swaps assume a little-endian host, and memcpy allows
    // unaligned positions.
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
        // The low nibble is the base-two logarithm of the width, so a four-byte number stores 2.
        putByte(static_cast<std::uint8_t>(kInt | std::countr_zero(width)));
        putBigEndian(v, width);
    }
    // Must write exactly headerSize(length) bytes. A length of 14 fits in the marker's nibble; 15
    // is the escape value, so a length of 15 itself takes three bytes: marker, integer marker,
    // length.
    void putHeader(std::uint8_t marker, std::uint64_t length) {
        if (length < 0x0F) {
            putByte(static_cast<std::uint8_t>(marker | length));
            return;
        }
        putByte(static_cast<std::uint8_t>(marker | 0x0F));
        putUnsigned(length);
    }
};

void writeRefs(Cursor& cursor, const std::uint32_t* refs, std::size_t count, unsigned refSize) {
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

}  // namespace

void ObjectTable::clear() {
    leavesSize_ = 0;
    objects_.clear();
    refs_.clear();
    payload_ = lastPayload_ = lastRefs_ = 0;
}

// A table within the limit keeps its objects; above it they are dropped as well, so the numbers
// handed out before no longer hold.
void ObjectTable::trim(std::size_t keptBytes) {
    const std::size_t held = objects_.capacity() * sizeof(Object) + refs_.capacity() * sizeof(std::uint32_t) + leavesCapacity_;
    if (held <= keptBytes) return;
    clear();
    objects_ = {};
    refs_ = {};
    leaves_.reset();
    // Goes to zero together with the buffer, so that the next addLeaf allocates instead of writing
    // through a null pointer.
    leavesCapacity_ = 0;
}

// The returned pointer holds until the next leaf is added, which may move the buffer. The caller
// must fill all `size` bytes, since they start out uninitialized.
std::uint8_t* ObjectTable::addLeaf(std::uint64_t size, std::uint32_t& index) {
    index = static_cast<std::uint32_t>(objects_.size());
    objects_.push_back(Object{size, 0, 0});
    payload_ += size;
    lastPayload_ = size;
    lastRefs_ = 0;
    if (size > leavesCapacity_ - leavesSize_) {
        // Doubles until the leaf fits: with 60000 of 65536 bytes used, a leaf of 100000 passes
        // over 131072, which leaves 71072 free, and settles on 262144.
        std::size_t capacity = std::max<std::size_t>(leavesCapacity_ * 2, 64 * 1024);
        while (capacity - leavesSize_ < size) capacity *= 2;
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (leavesSize_) std::memcpy(bigger.get(), leaves_.get(), leavesSize_);
        leaves_ = std::move(bigger);
        leavesCapacity_ = capacity;
    }
    std::uint8_t* at = leaves_.get() + leavesSize_;
    leavesSize_ += size;
    return at;
}

ObjectTable::Opened ObjectTable::addContainer(std::uint8_t marker, std::size_t count, std::size_t references) {
    const std::size_t first = refs_.size();
    objects_.push_back(Object{first, static_cast<std::uint32_t>(count), marker});
    const std::uint64_t header = headerSize(count);
    // Counts the header alone; the references are added in finish(), when their width is known.
    payload_ += header;
    lastPayload_ = header;
    lastRefs_ = references;
    // New slots are zero, so one that is never set refers to object 0.
    refs_.resize(first + references);
    return {static_cast<std::uint32_t>(objects_.size() - 1), first};
}

std::optional<std::uint32_t> ObjectTable::string(std::string_view s) {
    std::uint32_t index = 0;
    if (isAscii(s)) {
        Cursor c{addLeaf(headerSize(s.size()) + s.size(), index)};
        c.putHeader(kAscii, s.size());
        c.put(s.data(), s.size());
        return index;
    }
    std::uint64_t units = 0;
    // Counting first proves the text well-formed before any leaf exists, so a refusal leaves the
    // table unchanged and the second walk cannot fail.
    if (!forEachUtf16Unit(s, [&](std::uint16_t) { ++units; })) return std::nullopt;
    // The header counts code units, not bytes: "é" is one unit and takes three bytes in all.
    Cursor c{addLeaf(headerSize(units) + 2 * units, index)};
    c.putHeader(kUtf16, units);
    forEachUtf16Unit(s, [&](std::uint16_t u) {
        *c.at++ = static_cast<std::uint8_t>(u >> 8);
        *c.at++ = static_cast<std::uint8_t>(u);
    });
    return index;
}

std::uint32_t ObjectTable::data(std::span<const std::uint8_t> bytes) {
    std::uint32_t index = 0;
    Cursor c{addLeaf(headerSize(bytes.size()) + bytes.size(), index)};
    c.putHeader(kData, bytes.size());
    c.put(bytes.data(), bytes.size());
    return index;
}

std::uint32_t ObjectTable::integer(const Integer& i) {
    std::uint32_t index = 0;
    // Eight-byte integers are read as signed, so an unsigned value of 2^63 or more is widened to
    // sixteen bytes with a zero upper half.
    if (i.isUnsigned && (i.bits >> 63)) {
        Cursor c{addLeaf(17, index)};
        c.putByte(kInt | 4);
        c.putBigEndian(0, 8);
        c.putBigEndian(i.bits, 8);
    } else if (i.isNegative()) {
        // Negative numbers take the full eight bytes even when small, because the format reads
        // shorter widths as unsigned.
        Cursor c{addLeaf(9, index)};
        c.putByte(kInt | 3);
        c.putBigEndian(i.bits, 8);
    } else {
        Cursor{addLeaf(1 + widthFor(i.bits), index)}.putUnsigned(i.bits);
    }
    return index;
}

std::uint32_t ObjectTable::boolean(bool flag) {
    std::uint32_t index = 0;
    *addLeaf(1, index) = flag ? kTrue : kFalse;
    return index;
}

std::uint32_t ObjectTable::uid(std::uint64_t value) {
    std::uint32_t index = 0;
    const unsigned width = widthFor(value);
    Cursor c{addLeaf(1 + width, index)};
    // Unlike integers, a UID stores its width minus one: four bytes give 3 here, not 2.
    c.putByte(static_cast<std::uint8_t>(kUid | (width - 1)));
    c.putBigEndian(value, width);
    return index;
}

std::uint32_t ObjectTable::real(double number) {
    std::uint32_t index = 0;
    Cursor c{addLeaf(9, index)};
    c.putByte(kReal | 3);
    // The bit pattern is stored unchanged, so negative zero and NaN payloads survive.
    c.putBigEndian(std::bit_cast<std::uint64_t>(number), 8);
    return index;
}

std::uint32_t ObjectTable::date(double secondsSinceReferenceDate) {
    std::uint32_t index = 0;
    Cursor c{addLeaf(9, index)};
    c.putByte(kDate);
    c.putBigEndian(std::bit_cast<std::uint64_t>(secondsSinceReferenceDate), 8);
    return index;
}

ObjectTable::Opened ObjectTable::openArray(std::size_t count) { return addContainer(kArray, count, count); }

ObjectTable::Opened ObjectTable::openDictionary(std::size_t count) { return addContainer(kDict, count, 2 * count); }

std::uint32_t ObjectTable::array(std::span<const std::uint32_t> members) {
    const Opened opened = openArray(members.size());
    std::copy(members.begin(), members.end(), refs_.begin() + static_cast<std::ptrdiff_t>(opened.firstReference));
    return opened.object;
}

// The pair count comes from `keys`; `values` must be at least as long, and extra ones are ignored.
// Keys 1, 3 with values 2, 4 are laid out as 1, 3, 2, 4.
std::uint32_t ObjectTable::dictionary(std::span<const std::uint32_t> keys, std::span<const std::uint32_t> values) {
    const Opened opened = openDictionary(keys.size());
    auto at = refs_.begin() + static_cast<std::ptrdiff_t>(opened.firstReference);
    at = std::copy(keys.begin(), keys.end(), at);
    std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(keys.size()), at);
    return opened.object;
}

Result<std::vector<std::uint8_t>> ObjectTable::finish(std::uint32_t rootIndex, std::size_t leadingBytes) const {
    if (objects_.empty()) return commonError("Cannot write binary property list: it holds no object");
    // Sized by the highest object number, not the count: 256 objects still fit one-byte
    // references.
    const unsigned refSize = widthFor(objects_.size() - 1);
    // Every object's size is known by now, so the output is allocated once at its exact
    // size and each object's offset goes straight into the offset table.
    const std::uint64_t tableOffset = kHeaderSize + payload_ + refs_.size() * refSize;
    // Objects are laid out in order, so the last one has the largest offset and decides the width.
    // A lone boolean gives a table offset of 9 and a last offset of 8.
    const std::uint64_t lastOffset = tableOffset - lastPayload_ - lastRefs_ * refSize;
    const unsigned offsetSize = widthFor(lastOffset);
    const std::uint64_t total = tableOffset + objects_.size() * offsetSize + kTrailerSize;
    std::vector<std::uint8_t> out(leadingBytes + total);
    std::uint8_t* const base = out.data() + leadingBytes;
    Cursor cursor{base};
    cursor.put(kMagic, kHeaderSize);
    Cursor offset{base + tableOffset};
    const std::uint8_t* leaf = leaves_.get();
    for (const Object& object : objects_) {
        // Offsets count from the list's own start, leaving out the leading bytes.
        offset.putBigEndian(static_cast<std::uint64_t>(cursor.at - base), offsetSize);
        if (!object.marker) {
            // Leaf sizes alone delimit the buffer, which works because leaves are stored in object
            // order.
            cursor.put(leaf, object.sizeOrFirstRef);
            leaf += object.sizeOrFirstRef;
            continue;
        }
        cursor.putHeader(object.marker, object.count);
        writeRefs(cursor, refs_.data() + object.sizeOrFirstRef,
                  object.marker == kDict ? 2ull * object.count : object.count, refSize);
    }
    // Catches any difference between the sizes counted on adding and the bytes written, which
    // would leave the offset table out of place.
    if (cursor.at != base + tableOffset) return commonError("Cannot write binary property list: object sizes disagree");
    std::uint8_t trailer[kTrailerSize] = {};
    trailer[6] = static_cast<std::uint8_t>(offsetSize);
    trailer[7] = static_cast<std::uint8_t>(refSize);
    Cursor{trailer + 8}.putBigEndian(objects_.size(), 8);
    // Written as given, so `rootIndex` must be a number that an add method returned since the last
    // clear().
    Cursor{trailer + 16}.putBigEndian(rootIndex, 8);
    Cursor{trailer + 24}.putBigEndian(tableOffset, 8);
    // After the loop this cursor stands just past the offset table, where the trailer belongs.
    offset.put(trailer, kTrailerSize);
    return out;
}

}  // namespace orvane::plist::binary
