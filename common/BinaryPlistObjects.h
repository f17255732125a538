#pragma once
// The object table of a binary property list being written: objects are added one at a time
// and numbered in that order, leaves encoded at once, containers kept as the numbers of their
// members; finish() lays them all out with the smallest reference and offset widths that fit,
// once every object is known. Sharing equal objects is up to whoever adds them.
//
// The writer of value trees builds on it, and so does the keyed archiver, which writes its
// objects straight into a table rather than first into a tree for the writer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/PlistValue.h"
#include "common/Result.h"

namespace orvane::plist::binary {

class ObjectTable {
public:
    ObjectTable() = default;
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;

    // Empties the table and keeps its memory for the next list.
    void clear();
    // Gives the memory back when it holds more than `keptBytes`.
    void trim(std::size_t keptBytes);

    std::size_t size() const { return objects_.size(); }
    std::size_t referenceCount() const { return refs_.size(); }

    // Leaves. A string is stored as ASCII when it is, else as UTF-16; nothing (and no object)
    // when it is not well-formed UTF-8.
    std::optional<std::uint32_t> string(std::string_view text);
    std::uint32_t data(std::span<const std::uint8_t> bytes);
    std::uint32_t integer(const Integer& number);
    std::uint32_t boolean(bool flag);
    std::uint32_t uid(std::uint64_t value);
    std::uint32_t real(double number);
    std::uint32_t date(double secondsSinceReferenceDate);

    // Containers whose members are already objects of the table.
    std::uint32_t array(std::span<const std::uint32_t> members);
    std::uint32_t dictionary(std::span<const std::uint32_t> keys, std::span<const std::uint32_t> values);
    // A container added before its members: its `references` slots (a dictionary's keys, then
    // its values) start at the returned position and are set with setReference as the
    // members are added.
    struct Opened {
        std::uint32_t object;
        std::size_t firstReference;
    };
    Opened openArray(std::size_t count);
    Opened openDictionary(std::size_t count);
    void setReference(std::size_t position, std::uint32_t member) { refs_[position] = member; }

    // The property list with `root` at its top, after `leadingBytes` zero bytes (room for a
    // caller's header, so that the list need not be copied behind it).
    Result<std::vector<std::uint8_t>> finish(std::uint32_t root, std::size_t leadingBytes = 0) const;

private:
    struct Object {
        std::uint64_t sizeOrFirstRef = 0;  // leaves: encoded bytes; containers: where their references start
        std::uint32_t count = 0;           // containers: entries (a dictionary's are key-value pairs)
        std::uint8_t marker = 0;           // containers: the array or dictionary marker; leaves: zero
    };

    // The leaf's bytes go where the answer points, `size` of them.
    std::uint8_t* addLeaf(std::uint64_t size, std::uint32_t& index);
    Opened addContainer(std::uint8_t marker, std::size_t count, std::size_t references);

    // Leaf bytes, in object order, not zeroed before they are written.
    std::unique_ptr<std::uint8_t[]> leaves_;
    std::size_t leavesSize_ = 0;
    std::size_t leavesCapacity_ = 0;
    std::vector<Object> objects_;
    std::vector<std::uint32_t> refs_;
    std::uint64_t payload_ = 0;      // the objects' bytes apart from their references
    std::uint64_t lastPayload_ = 0;  // of the object added last, whose offset sizes the offset table
    std::uint64_t lastRefs_ = 0;
};

}  // namespace orvane::plist::binary
