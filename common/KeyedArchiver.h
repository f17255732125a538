#pragma once
// Keyed archives as the platform's unarchiver reads them: a binary property list with
// "$archiver", "$version", "$top" and "$objects", where every object is an entry of
// "$objects" referenced by UID, "$objects"[0] is "$null", and each instance of a class
// carries a "$class" reference to a description with "$classname" and "$classes".
//
// The archiver writes objects of our own classes (ArchivableObject) and, inside them, plain
// property-list values as the platform's value objects: strings, numbers and data as
// themselves, arrays as NSArray ("NS.objects"), dictionaries as NSDictionary ("NS.keys",
// "NS.objects") and dates as NSDate ("NS.time"). Equal values are written once and
// referenced wherever they occur (strings, numbers and data, and arrays and dictionaries with
// equal members), as are class descriptions; instances of our classes are written each time.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/PlistValue.h"
#include "common/Result.h"

namespace orvane::keyed {

// The key of the root object in "$top".
inline constexpr std::string_view kRootObjectKey = "root";
inline constexpr std::string_view kArchiverName = "NSKeyedArchiver";
inline constexpr std::int64_t kArchiveVersion = 100000;

class KeyedArchiver;

// Whatever an object is asked to encode itself into. Only the keyed archiver can hold what
// our classes write; an object handed another coder says so and writes nothing.
class Coder {
public:
    virtual ~Coder() = default;
    // The keyed archiver behind this coder, or nullptr for any other kind of coder.
    virtual KeyedArchiver* keyedArchiver() { return nullptr; }
};

class ArchivableObject {
public:
    virtual ~ArchivableObject() = default;
    // The class name written into archives.
    virtual std::string_view className() const = 0;
    // The class and its superclasses, nearest first; the default is the class itself on the
    // platform's root class.
    virtual std::vector<std::string> classChain() const;
    // Whether the class adopts secure coding (archives that require it refuse other classes).
    virtual bool supportsSecureCoding() const { return false; }
    virtual void encode(Coder& coder) const = 0;
};

// An object already written into the archive being made.
struct ObjectReference {
    std::uint64_t index = 0;
    friend bool operator==(const ObjectReference&, const ObjectReference&) = default;
};

class KeyedArchiver final : public Coder {
public:
    // The archive of `root` as its root object. Fails when secure coding is required and the
    // root's class does not adopt it, or when a value cannot be archived (a UID inside a
    // value, text that is not UTF-8).
    static Result<std::vector<std::uint8_t>> archivedData(const ArchivableObject& root, bool requiringSecureCoding);

    KeyedArchiver* keyedArchiver() override { return this; }

    // Stores a plain value under `key` of the object being encoded.
    void encodeObject(std::string_view key, const plist::Value& value);
    // Stores an object of one of our classes under `key`; it encodes itself in turn.
    void encodeObject(std::string_view key, const ArchivableObject& object);

    // Plain values written straight into the archive, members before their containers, for
    // values too large to build as a tree first: each answers its object, which an equal
    // value written before already is. archiveValue writes a whole tree the same way.
    using Entry = std::pair<std::string_view, ObjectReference>;
    ObjectReference archiveString(std::string_view text);
    ObjectReference archiveInteger(std::int64_t number);
    ObjectReference archiveBoolean(bool flag);
    ObjectReference archiveData(std::span<const std::uint8_t> bytes);
    ObjectReference archiveArray(std::span<const ObjectReference> elements);
    ObjectReference archiveDictionary(std::span<const Entry> entries);
    ObjectReference archiveValue(const plist::Value& value);
    // Stores a written value under `key` of the object being encoded.
    void encodeReference(std::string_view key, ObjectReference reference);

    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;
    ~KeyedArchiver() override;

private:
    struct State;

    KeyedArchiver();

    std::unique_ptr<State> state_;
};

}  // namespace orvane::keyed
