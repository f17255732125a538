#pragma once
// The platform's keyed unarchiver as the wallpaper host's side offers it: reads a keyed
// archive (common/KeyedArchiver.h describes the format), turns the platform's value objects
// back into property-list values and instances of the host's coding classes into objects of
// those classes, through each class's decoding initialiser.
//
// An archived class name is decoded as the host class mapped to it with setClass(forClassName:)
// when there is one, else as the class of that name. Only the platform's value classes
// (strings, numbers, data, dates, arrays, dictionaries) and the host classes that adopt coding
// can be decoded; any other class is a decoding failure, as is a malformed archive. Values
// inside arrays and dictionaries must be plain values.
//
// The archive's objects are read where they lie in the property list, straight into the
// values decoded: no tree of the archive itself is built. A container referenced from more
// than one place (the archiver writes equal parts once) is read once and copied for the
// other references.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/PlistValue.h"
#include "common/Result.h"
#include "platform/wallpaperkit/HostClass.h"
#include "platform/wallpaperkit/ReflectedValue.h"

namespace orvane::platform::wallpaperkit {

// An instance of a host class made by the unarchiver, and how it crosses the connection.
class DecodedHostObject {
public:
    virtual ~DecodedHostObject() = default;
    virtual std::string_view className() const = 0;
    virtual ReflectedValue reflect() const = 0;
    // The same for an owner that sends the object once and is done with it: the object may
    // give up its contents instead of copying them, and is of no further use.
    virtual ReflectedValue takeReflected() { return reflect(); }
};

using DecodedObject = std::variant<plist::Value, std::shared_ptr<DecodedHostObject>>;

enum class DecodingFailurePolicy {
    // A failure throws DecodingFailure out of the decoding call.
    raiseException,
    // A failure is recorded in error() and the decoding call answers nothing.
    setErrorAndReturn,
};

struct DecodingFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kKeyedArchiveErrorDomain = "WallpaperKitKeyedArchive";

class KeyedUnarchiver {
public:
    KeyedUnarchiver(KeyedUnarchiver&&) noexcept;
    KeyedUnarchiver& operator=(KeyedUnarchiver&&) noexcept;
    ~KeyedUnarchiver();

    // Fails when the bytes are no property list or no keyed archive of the platform's archiver.
    static Result<KeyedUnarchiver> forReadingFromData(std::span<const std::uint8_t> bytes);

    // On by default, as on the platform: a secure unarchiver decodes only objects of classes the
    // caller names, which decodeObject(forKey:) does not.
    void setRequiresSecureCoding(bool required) { requiresSecureCoding_ = required; }
    // raiseException by default.
    void setDecodingFailurePolicy(DecodingFailurePolicy policy) { policy_ = policy; }
    void setClass(const HostClass& hostClass, std::string_view archivedClassName);

    // The object under `key`: of the archive's top level, or, inside a class's decoding
    // initialiser, of the object being decoded. Nothing for an absent key, an archived null or a
    // failure (then error() says why, or DecodingFailure is thrown, as the policy says).
    std::optional<DecodedObject> decodeObject(std::string_view key);

    // For a class's decoding initialiser that refuses what it found; the first error stays.
    void failWithError(Error error);
    const std::optional<Error>& error() const { return error_; }

    // Ends decoding; decoding calls after it fail.
    void finishDecoding() { finished_ = true; }

private:
    // The archive's bytes with the reader over them, in one place that moves with the unarchiver.
    struct Archive;
    explicit KeyedUnarchiver(std::unique_ptr<Archive> archive);

    std::optional<DecodedObject> fail(std::string message);
    enum class ValueClass : std::uint8_t { unknown, array, dictionary, date, string, data, other };

    // The fields of an archived instance that decoding looks at: property-list references,
    // kNone for an absent field.
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    struct Fields {
        std::uint64_t cls = kNone, keys = kNone, objects = kNone, string = kNone, time = kNone, data = kNone;
    };

    std::optional<DecodedObject> decodeReference(std::uint64_t index, std::string_view key);
    // Whether the archive's object `index` is an instance (a dictionary with a "$class"), its
    // fields read into `fields`; false with valueError_ set when it cannot be read.
    bool readInstance(std::uint64_t index, bool& isInstance, Fields& fields);
    // The plain value of the archive's object `index` into `out`; false with valueError_ set.
    // `stable` says that `out` stays where it is until the decoding call ends, so that a later
    // reference to the same object can copy it instead of reading it again.
    bool plainValue(std::uint64_t index, unsigned depth, plist::Value& out, bool stable);
    bool decodeInstance(const Fields& fields, ValueClass kind, unsigned depth, plist::Value& out, bool stable);
    // The index of the archive's object that a reference (a UID) names.
    bool referencedIndex(std::uint64_t ref, std::uint64_t& index);
    bool valueError(std::string message);
    bool readerError();
    // Nothing after failing.
    std::optional<ValueClass> valueClassOf(const Fields& fields);
    // The name of the class an archived instance is decoded as; nothing after failing.
    std::optional<std::string> classNameOf(const Fields& fields);

    std::unique_ptr<Archive> archive_;
    bool requiresSecureCoding_ = true;
    DecodingFailurePolicy policy_ = DecodingFailurePolicy::raiseException;
    std::unordered_map<std::string, HostClass> classMap_;
    std::optional<Error> error_;
    bool finished_ = false;
    // The instances whose initialisers are running (archive indices), innermost last; also
    // refuses cycles.
    std::vector<std::uint64_t> decoding_;
    // What is left of the values one decoding call may build (shared objects expand).
    std::uint64_t budget_ = 0;
    // The kind of each class description, by archive index, as decoding meets them.
    std::vector<ValueClass> classKinds_;
    // What each key object of the property list names among an instance's fields, by
    // property-list reference, as decoding meets them.
    std::vector<std::uint8_t> fieldRoles_;
    // The containers decoded so far in this decoding call, by archive index, with what they
    // cost of the budget: a later reference copies them.
    struct Decoded {
        const plist::Value* value = nullptr;
        std::uint64_t cost = 0;
    };
    std::vector<Decoded> decoded_;
    std::string valueError_;
};

}  // namespace orvane::platform::wallpaperkit
