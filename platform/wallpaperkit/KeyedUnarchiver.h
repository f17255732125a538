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
    KeyedUnarchiver(KeyedUnarchiver&&) = default;
    KeyedUnarchiver& operator=(KeyedUnarchiver&&) = default;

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
    explicit KeyedUnarchiver(plist::Value archive);

    const plist::Array& objects() const { return *objects_; }
    const plist::Dictionary& top() const { return *top_; }
    std::optional<DecodedObject> fail(std::string message);
    enum class ValueClass : std::uint8_t { unknown, array, dictionary, date, string, data, other };
    struct DecodedValue {
        plist::Value value;
        std::uint64_t cost;  // of the budget, each time it is handed out again
    };

    std::optional<DecodedObject> decodeReference(const plist::Value& reference, std::string_view key);
    Result<plist::Value> plainValue(std::uint64_t index, unsigned depth);
    Result<plist::Value> decodeInstance(const plist::Dictionary& instance, ValueClass kind, unsigned depth);
    // Nothing after failing.
    std::optional<ValueClass> valueClassOf(const plist::Dictionary& instance);
    // Counts one use of the object reached through a reference; the uses left after it.
    std::uint32_t takeUse(std::uint64_t index);
    // The name of the class an archived instance is decoded as; nothing after failing.
    std::optional<std::string> classNameOf(const plist::Dictionary& instance);

    plist::Value archive_;  // checked by forReadingFromData to hold "$objects" and "$top"
    // Into archive_, whose parts keep their places when the unarchiver moves.
    const plist::Array* objects_;
    const plist::Dictionary* top_;
    bool requiresSecureCoding_ = true;
    DecodingFailurePolicy policy_ = DecodingFailurePolicy::raiseException;
    std::unordered_map<std::string, HostClass> classMap_;
    std::optional<Error> error_;
    bool finished_ = false;
    // The instances whose initialisers are running, innermost last; also refuses cycles.
    std::vector<std::uint64_t> decoding_;
    // What is left of the values one decoding call may build (shared objects expand).
    std::uint64_t budget_ = 0;
    // What the archive is read into as decoding goes: the kind of each class description,
    // how many of the references to each object are still to be decoded, and the values of
    // objects with references still to come.
    std::vector<ValueClass> classKinds_;
    std::vector<std::uint32_t> referenceCounts_;
    std::unordered_map<std::uint64_t, DecodedValue> decodedValues_;
};

}  // namespace orvane::platform::wallpaperkit
