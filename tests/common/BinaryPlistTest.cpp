/*
 * Tests the binary property list reader and writer against each other and against bytes laid out
 * by hand. Values go through the writer and back through the reader, and small ones are compared
 * byte for byte with their expected encoding. HandBuilt assembles lists from raw objects, so the
 * reader also meets widths, layouts and broken structures that the writer does not produce.
 * Several tests look straight into the 32-byte trailer at the end of the list, so their index
 * arithmetic depends on its fixed layout.
 */
#include "common/BinaryPlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/common/PlistSamples.h"

namespace orvane::plist {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Emits the lowest `width` bytes of v, highest first: 0x1234 with width 2 gives 0x12, 0x34. Bits
// above the width are dropped silently, so callers choose a width that fits; it may be 8 at most,
// or the shift would exceed the type.
void putBigEndian(Bytes& out, std::uint64_t v, unsigned width) {
    for (unsigned i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Lays out a binary list by hand: header, the objects, the offset table and the trailer,
// with the given widths. Objects that hold references get the reference width.
struct HandBuilt {
    unsigned offsetSize = 1;
    unsigned refSize = 1;
    // Index into `objects` of the root value, not a byte offset.
    std::uint64_t top = 0;
    // Functions rather than bytes, because a container's encoding depends on refSize, which a test
    // may set after or apart from the objects. An object's position here is the number that
    // references use.
    std::vector<std::function<Bytes(unsigned refSize)>> objects;

    // Each offset is noted just before its object is appended, so it counts from the start of the
    // file, header included: the first object is at 8. Nothing is validated, which lets tests
    // build lists that break the rules.
    Bytes bytes() const {
        Bytes out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint64_t> offsets;
        for (const auto& object : objects) {
            offsets.push_back(out.size());
            Bytes b = object(refSize);
            out.insert(out.end(), b.begin(), b.end());
        }
        const std::uint64_t table = out.size();
        for (std::uint64_t o : offsets) putBigEndian(out, o, offsetSize);
        // The trailer: bytes 0 to 5 are zero, 6 is the offset size, 7 the reference size, then
        // three 8-byte numbers follow, the object count at 8, the top object at 16 and the table's
        // position at 24.
        out.insert(out.end(), 6, 0);
        out.push_back(static_cast<std::uint8_t>(offsetSize));
        out.push_back(static_cast<std::uint8_t>(refSize));
        putBigEndian(out, objects.size(), 8);
        putBigEndian(out, top, 8);
        putBigEndian(out, table, 8);
        return out;
    }
};

// For objects without references, which look the same at any reference width.
std::function<Bytes(unsigned)> raw(Bytes b) {
    return [b](unsigned) { return b; };
}

// An array or set of the references, or a dictionary of the keys and then the values.
std::function<Bytes(unsigned)> container(std::uint8_t marker, std::vector<std::uint64_t> refs) {
    return [marker, refs](unsigned refSize) {
        // A dictionary counts pairs, not references: 0xD0 with {1, 2, 3, 4} becomes 0xD2 followed
        // by keys 1, 2 and values 3, 4.
        const std::size_t count = marker == 0xD0 ? refs.size() / 2 : refs.size();
        // The low four bits hold counts up to 14; 15 there means that an integer object with the
        // real count follows. Fifteen array items give 0xAF, 0x11, 0x00, 0x0F and then the
        // references.
        Bytes b = {static_cast<std::uint8_t>(marker | (count < 15 ? count : 0x0F))};
        if (count >= 15) {
            b.push_back(0x11);
            putBigEndian(b, count, 2);
        }
        for (std::uint64_t r : refs) putBigEndian(b, r, refSize);
        return b;
    };
}

// A failure is recorded without ending the test, since ASSERT macros cannot be used in a function
// that returns a value; the caller goes on with a default Value.
Value mustRead(const Bytes& bytes) {
    auto value = readBinary(bytes);
    EXPECT_TRUE(value.ok()) << (value.ok() ? "" : value.error().message);
    return value.ok() ? std::move(value).value() : Value();
}

Bytes mustWrite(const Value& value) {
    auto bytes = writeBinary(value);
    EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error().message);
    return bytes.ok() ? std::move(bytes).value() : Bytes{};
}

TEST(BinaryPlist, RoundTripKeepsEveryValueAndKeyOrder) {
    std::vector<Value> samples{testing::everyKindSample()};
    for (std::uint32_t seed = 1; seed <= 20; ++seed) samples.push_back(testing::randomSample(seed));
    samples.emplace_back(Value("a lone string"));
    samples.emplace_back(Value(Array{}));
    for (const Value& sample : samples) {
        const Bytes bytes = mustWrite(sample);
        EXPECT_TRUE(isBinaryPlist(bytes));
        const Value back = mustRead(bytes);
        EXPECT_TRUE(testing::identical(sample, back));
        // Written again, the tree gives the very same bytes, also from a dictionary at the root.
        EXPECT_EQ(mustWrite(back), bytes);
        // dictionary() gives null for samples with another kind of root, so only dictionary roots
        // go through the second overload.
        if (const Dictionary* dictionary = sample.dictionary()) {
            auto direct = writeBinary(*dictionary);
            ASSERT_TRUE(direct.ok());
            EXPECT_EQ(*direct, bytes);
        }
    }
}

// The object of a one-value list starts right after the header; the smallest encoding is
// what the format and other writers use.
TEST(BinaryPlist, WriterUsesTheSmallestEncoding) {
    struct Case {
        Value value;
        Bytes object;
    };
    // Integers of 1, 2 and 4 bytes are read as unsigned, so -1 needs the full 8 bytes. The 8-byte
    // form is signed, so 2^63 moves on to 16 bytes. Strings outside ASCII count UTF-16 units: "é😀"
    // is one unit plus a surrogate pair, hence 0x63. A UID marker holds its byte count minus one,
    // so two bytes give 0x81.
    const Case cases[] = {
        {Value(0), {0x10, 0x00}},
        {Value(255), {0x10, 0xFF}},
        {Value(256), {0x11, 0x01, 0x00}},
        {Value(65536), {0x12, 0x00, 0x01, 0x00, 0x00}},
        {Value(4294967296LL), {0x13, 0, 0, 0, 1, 0, 0, 0, 0}},
        {Value(-1), {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {Value(Integer::fromUnsigned(1ull << 63)), {0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {Value(1.5), {0x23, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
        {Value(Date{1.0}), {0x33, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {Value(true), {0x09}},
        {Value(false), {0x08}},
        {Value(""), {0x50}},
        {Value("abc"), {0x53, 'a', 'b', 'c'}},
        {Value(std::string(15, 'q')), [] {
             Bytes b = {0x5F, 0x10, 0x0F};
             b.insert(b.end(), 15, 'q');
             return b;
         }()},
        {Value("é😀"), {0x63, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00}},
        {Value(Data{1, 2}), {0x42, 1, 2}},
        {Value(Uid{0x1234}), {0x81, 0x12, 0x34}},
        {Value(Array{}), {0xA0}},
        {Value(Dictionary{}), {0xD0}},
    };
    for (const auto& c : cases) {
        const Bytes bytes = mustWrite(c.value);
        // Header, object, one offset byte and trailer: "abc" takes 8 + 4 + 1 + 32 = 45 bytes. This
        // check comes first and is fatal, so that the slice below stays inside the buffer.
        ASSERT_GE(bytes.size(), 8 + c.object.size() + 1 + 32);
        EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 8 + static_cast<long>(c.object.size())), c.object)
            << kindName(c.value.kind());
        // One object, one-byte offsets and references.
        EXPECT_EQ(bytes.size(), 8 + c.object.size() + 1 + 32);
        // The trailer starts 32 bytes before the end, so its bytes 6 and 7, the two widths, are 26
        // and 25 from the end.
        EXPECT_EQ(bytes[bytes.size() - 26], 1);
        EXPECT_EQ(bytes[bytes.size() - 25], 1);
    }
}

TEST(BinaryPlist, WriterSharesEqualLeavesAndWidensReferences) {
    Array items;
    // Odd positions hold the string and even ones the data, 500 of each. The string also equals
    // the root's key, so sharing has to work between keys and values.
    for (int i = 0; i < 1000; ++i) items.emplace_back(i % 2 ? Value("same") : Value(Data{7}));
    Dictionary root{{"same", Value(std::move(items))}};
    const Bytes bytes = mustWrite(Value(root));
    // The root, its array, the string "same" (key and value) and the data: four objects.
    std::uint64_t count = 0;
    // Reads the trailer's object count, 8 big-endian bytes that start 24 from the end.
    for (int i = 0; i < 8; ++i) count = (count << 8) | bytes[bytes.size() - 24 + i];
    EXPECT_EQ(count, 4u);

    Array distinct;
    // Distinct values cannot be shared. Indices then run up to 300, and the integers alone take
    // 256 * 2 + 44 * 3 = 644 bytes, so neither indices nor offsets fit in one byte.
    for (int i = 0; i < 300; ++i) distinct.emplace_back(i);
    const Bytes wide = mustWrite(Value(std::move(distinct)));
    EXPECT_EQ(wide[wide.size() - 25], 2);  // 301 objects need two-byte references
    EXPECT_EQ(wide[wide.size() - 26], 2);  // and two-byte offsets
}

TEST(BinaryPlist, WriterRefusesWhatTheFormatCannotHold) {
    EXPECT_FALSE(writeBinary(Value(std::string("bad \xC3"))).ok());
    EXPECT_FALSE(writeBinary(Value(std::string("\xED\xA0\x80"))).ok());  // a UTF-16 surrogate in UTF-8
    Dictionary badKey;
    badKey.append(std::string("\xFF"), Value(1));
    EXPECT_FALSE(writeBinary(Value(std::move(badKey))).ok());
    // Ends up as 1001 arrays inside one another; the writer has to report the depth as an error
    // instead of following it down.
    Value deep = Value(Array{});
    for (int i = 0; i < 1000; ++i) deep = Value(Array{std::move(deep)});
    auto result = writeBinary(deep);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("nested too deeply"), std::string::npos);
}

// Layouts that our writer never produces but other writers do: wide offsets and
// references, 4-byte reals, narrow and 16-byte negative integers, sets, shared containers.
TEST(BinaryPlist, ReaderAcceptsEveryWidthAndLayout) {
    for (unsigned offsetSize = 1; offsetSize <= 8; ++offsetSize) {
        for (unsigned refSize = 1; refSize <= 8; ++refSize) {
            // Even with 8-byte references the last object starts at byte 179, so one-byte offsets
            // still reach it. Adding objects here may break the offsetSize 1 rounds.
            HandBuilt list;
            list.offsetSize = offsetSize;
            list.refSize = refSize;
            list.top = 0;
            // References are positions in this list, counted from 0: the root's keys are 1 and 2
            // and its values 3 and 4, while the leaves run from 5 to 11. Inserting an entry shifts
            // the numbers of all that follow.
            list.objects = {
                container(0xD0, {1, 2, 3, 4}),                       // {"k": [...], "set": [...]}
                raw({0x51, 'k'}),
                raw({0x53, 's', 'e', 't'}),
                container(0xA0, {5, 6, 7, 8, 9, 10, 11, 5}),         // an array sharing object 5
                container(0xC0, {7, 7}),                             // a set, read as an array
                raw({0x61, 0x00, 0xE9}),                             // "é"
                raw({0x22, 0x3F, 0xC0, 0x00, 0x00}),                 // 1.5 as a 4-byte real
                raw({0x11, 0xFF, 0xFF}),                             // 65535: narrow integers are unsigned
                raw({0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),  // -2 in 16 bytes
                raw({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
                raw({0x4F, 0x10, 0x02, 0xCA, 0xFE}),                 // data with an extended length
                raw({0x83, 0, 0, 1, 0}),                             // UID of 4 bytes
            };
            const Value value = mustRead(list.bytes());
            Dictionary expected;
            expected.append("k", Value(Array{Value("é"), Value(1.5), Value(65535), Value(-2),
                                             Value(Integer::fromUnsigned(UINT64_MAX)), Value(Data{0xCA, 0xFE}),
                                             Value(Uid{256}), Value("é")}));
            // The set refers to object 7 twice and both entries are kept: sets are not reduced to
            // distinct values.
            expected.append("set", Value(Array{Value(65535), Value(65535)}));
            EXPECT_TRUE(testing::identical(value, Value(expected))) << offsetSize << "/" << refSize;
        }
    }
}

TEST(BinaryPlist, MalformedInputIsAnErrorWithAClearMessage) {
    const Bytes good = mustWrite(Value(Dictionary{{"a", Value(Array{Value(1), Value("x")})}}));
    // Changes one byte in a copy of a valid list, so that a refusal can be traced to that byte.
    auto patched = [&](std::size_t at, std::uint8_t byte) {
        Bytes b = good;
        b[at] = byte;
        return b;
    };
    // The valid list has 20 bytes of header and objects and 5 one-byte offsets, so the trailer
    // starts at 25. That puts the last offset at trailer - 1, and claiming 60 objects makes the
    // table run past the trailer.
    const std::size_t trailer = good.size() - 32;

    auto cycle = HandBuilt{1, 1, 0, {container(0xA0, {1}), container(0xA0, {0})}};
    auto outOfRange = HandBuilt{1, 1, 0, {container(0xA0, {5})}};
    auto nonStringKey = HandBuilt{1, 1, 0, {container(0xD0, {1, 1}), raw({0x10, 0x01})}};
    auto duplicateKey = HandBuilt{1, 1, 0, {container(0xD0, {1, 1, 2, 2}), raw({0x51, 'k'}), raw({0x09})}};
    // The count is 2^44 in an object of ten bytes; it has to be held against the bytes that are
    // there before anything is reserved for it.
    auto absurdCount = HandBuilt{1, 1, 0, {raw({0xAF, 0x13, 0, 0, 0x10, 0, 0, 0, 0, 0})}};
    auto longData = HandBuilt{1, 1, 0, {raw({0x4F, 0x12, 0x7F, 0xFF, 0xFF, 0xFF, 1, 2})}};
    // 0xD83D opens a surrogate pair, but an ordinary "A" follows it.
    auto lonelySurrogate = HandBuilt{1, 1, 0, {raw({0x62, 0xD8, 0x3D, 0x00, 0x41})}};
    auto highAscii = HandBuilt{1, 1, 0, {raw({0x51, 0xE9})}};
    // The upper eight bytes hold 1 and the lower ones 0, which is 2^64, one more than the largest
    // unsigned 64-bit value.
    auto hugeInteger = HandBuilt{1, 1, 0, {raw({0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0})}};
    auto null = HandBuilt{1, 1, 0, {raw({0x00})}};
    auto unknown = HandBuilt{1, 1, 0, {raw({0x70})}};
    // Both widths are 2 because 601 objects exceed one-byte indices and their offsets pass 255.
    HandBuilt deep{2, 2, 0, {}};
    for (std::uint64_t i = 0; i < 600; ++i) deep.objects.push_back(container(0xA0, {i + 1}));
    deep.objects.push_back(raw({0x09}));
    // Sixty arrays that each reference the next one twice: 2^60 values once expanded.
    HandBuilt bomb{1, 1, 0, {}};
    for (std::uint64_t i = 0; i < 60; ++i) bomb.objects.push_back(container(0xA0, {i + 1, i + 1}));
    // A 32-byte string as the shared leaf. The whole input is only 316 bytes, so a limit on input
    // size would not catch it; the reader has to count what it expands.
    bomb.objects.push_back(raw({0x5F, 0x10, 0x20, 'p', 'a', 'd', 'd', 'i', 'n', 'g', ' ', 't', 'o', ' ', 'm', 'a', 'k', 'e', ' ',
                                'e', 'a', 'c', 'h', ' ', 'l', 'e', 'a', 'f', ' ', 'c', 'o', 's', 't', 'l', 'y'}));

    struct Case {
        const char* name;
        Bytes input;
        const char* message;
    };
    const Case cases[] = {
        {"empty", {}, "too short"},
        {"wrong magic", patched(6, '1'), "header"},
        {"offset size 0", patched(trailer + 6, 0), "offset size"},
        {"reference size 9", patched(trailer + 7, 9), "reference size"},
        {"no objects", [&] { Bytes b = good; std::memset(b.data() + trailer + 8, 0, 8); return b; }(), "no objects"},
        {"top object outside", patched(trailer + 23, 200), "top object"},
        {"offset table outside", patched(trailer + 31, 0xF0), "offset table"},
        {"offset table truncated", patched(trailer + 15, 60), "truncated"},
        {"offset into the trailer", patched(trailer - 1, static_cast<std::uint8_t>(trailer + 3)), "offset"},
        {"truncated file", Bytes(good.begin(), good.end() - 5), ""},
        {"reference outside", outOfRange.bytes(), "reference"},
        {"cycle", cycle.bytes(), "contains itself"},
        {"deep nesting", deep.bytes(), "nested too deeply"},
        {"absurd count", absurdCount.bytes(), "runs past the end"},
        {"data past the end", longData.bytes(), "runs past the end"},
        {"unpaired surrogate", lonelySurrogate.bytes(), "surrogate"},
        {"high byte in ASCII", highAscii.bytes(), "ASCII"},
        {"non-string key", nonStringKey.bytes(), "key is not a string"},
        {"duplicate key", duplicateKey.bytes(), "twice"},
        {"integer beyond 64 bits", hugeInteger.bytes(), "64 bits"},
        {"null", null.bytes(), "null"},
        {"unknown marker", unknown.bytes(), "marker"},
        {"expansion bomb", bomb.bytes(), "size limit"},
    };
    for (const auto& c : cases) {
        auto result = readBinary(c.input);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_NE(result.error().message.find("Invalid binary property list"), std::string::npos) << c.name;
        // Each case has to fail for its own reason; an error alone could come from an earlier
        // check and hide that the intended one is gone.
        EXPECT_NE(result.error().message.find(c.message), std::string::npos) << c.name << ": " << result.error().message;
    }
}

}  // namespace
}  // namespace orvane::plist
