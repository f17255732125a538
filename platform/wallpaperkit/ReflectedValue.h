#pragma once
// Host objects as the extension sees them: a tree of values whose composite nodes list their
// stored properties in declaration order, each with an optional label, and whose leaves have
// a type that can be tested. Nothing here knows which host class carries which fields; the
// host side builds the trees and the extension reads them by label.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/PlistValue.h"
#include "common/Uuid.h"
#include "common/FileDescriptor.h"

namespace orvane::platform::wallpaperkit {

class ReflectedValue;

struct ReflectedProperty;
using ReflectedProperties = std::vector<ReflectedProperty>;

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A URL in its absolute string form ("file:///path" for files), written and read as
// common/FileUrl does for every file URL of the system.
struct Url {
    std::string string;
    static Url fileUrl(std::string_view path);
    // The path of a local file URL with percent escapes decoded; nothing for other URLs.
    std::optional<std::string> filePath() const;
    friend bool operator==(const Url&, const Url&) = default;
};

struct ErrorValue {
    std::string domain;
    std::int64_t code = 0;
    // Ordered string entries of the error's user information (NSLocalizedDescriptionKey and the like).
    std::vector<std::pair<std::string, std::string>> userInfo;
    friend bool operator==(const ErrorValue&, const ErrorValue&) = default;
};

// A platform object: instances of a class that crosses the connection by itself and is
// therefore subject to the allowed-class check of the position it arrives at.
struct ObjectValue {
    std::string className;
    std::vector<ReflectedProperty> properties;
    // The object's own text description when its class defines one; otherwise the
    // description is derived from the properties.
    std::optional<std::string> customDescription;
    friend bool operator==(const ObjectValue&, const ObjectValue&);
};

// A value type (a record) held inside an object: travels as part of its container.
struct StructureValue {
    std::string typeName;
    std::vector<ReflectedProperty> properties;
    friend bool operator==(const StructureValue&, const StructureValue&);
};

// One case of an enumeration, with its associated values (none for a plain case).
struct EnumCaseValue {
    std::string typeName;
    std::string caseName;
    std::vector<ReflectedProperty> associatedValues;
    friend bool operator==(const EnumCaseValue&, const EnumCaseValue&);
};

// A file descriptor travelling with the message (shared surfaces); shared so that copies
// of a value refer to the one descriptor.
struct SharedDescriptor {
    std::shared_ptr<const FileDescriptor> descriptor;
    friend bool operator==(const SharedDescriptor& a, const SharedDescriptor& b) {
        return a.descriptor == b.descriptor;
    }
};

struct NullValue {
    friend bool operator==(const NullValue&, const NullValue&) = default;
};

enum class ReflectedKind {
    Null,
    Bool,
    UInt32,
    Int64,
    Double,
    String,
    Uuid,
    Size,
    Url,
    Data,
    UrlList,
    List,
    Dictionary,
    Error,
    Descriptor,
    Object,
    Structure,
    EnumCase,
};

std::string_view reflectedKindName(ReflectedKind kind);

class ReflectedValue {
public:
    using Storage = std::variant<NullValue, bool, std::uint32_t, std::int64_t, double, std::string, Uuid, Size, Url,
                                 plist::Data, std::vector<Url>, std::vector<ReflectedValue>, plist::Dictionary,
                                 ErrorValue, SharedDescriptor, ObjectValue, StructureValue, EnumCaseValue>;

    ReflectedValue() = default;
    ReflectedValue(Storage storage);

    static ReflectedValue null();
    static ReflectedValue boolean(bool v);
    static ReflectedValue uint32(std::uint32_t v);
    static ReflectedValue int64(std::int64_t v);
    static ReflectedValue real(double v);
    static ReflectedValue string(std::string v);
    static ReflectedValue uuid(const Uuid& v);
    static ReflectedValue size(double width, double height);
    static ReflectedValue url(Url v);
    static ReflectedValue data(plist::Data v);
    static ReflectedValue urlList(std::vector<Url> v);
    static ReflectedValue list(std::vector<ReflectedValue> v);
    static ReflectedValue dictionary(plist::Dictionary v);
    static ReflectedValue error(ErrorValue v);
    static ReflectedValue descriptor(std::shared_ptr<const FileDescriptor> fd);
    // Overloads rather than default arguments: the property type is not complete here.
    static ReflectedValue object(std::string className);
    static ReflectedValue object(std::string className, ReflectedProperties properties);
    static ReflectedValue object(std::string className, ReflectedProperties properties,
                                 std::optional<std::string> customDescription);
    static ReflectedValue structure(std::string typeName);
    static ReflectedValue structure(std::string typeName, ReflectedProperties properties);
    static ReflectedValue enumCase(std::string typeName, std::string caseName);
    static ReflectedValue enumCase(std::string typeName, std::string caseName, ReflectedProperties associatedValues);

    ReflectedKind kind() const { return static_cast<ReflectedKind>(storage_.index()); }
    bool isNull() const { return kind() == ReflectedKind::Null; }

    // Type tests: nullptr when the value is of another kind.
    const bool* asBool() const { return std::get_if<bool>(&storage_); }
    const std::uint32_t* asUInt32() const { return std::get_if<std::uint32_t>(&storage_); }
    const std::int64_t* asInt64() const { return std::get_if<std::int64_t>(&storage_); }
    const double* asDouble() const { return std::get_if<double>(&storage_); }
    const std::string* asString() const { return std::get_if<std::string>(&storage_); }
    const Uuid* asUuid() const { return std::get_if<Uuid>(&storage_); }
    const Size* asSize() const { return std::get_if<Size>(&storage_); }
    const Url* asUrl() const { return std::get_if<Url>(&storage_); }
    const plist::Data* asData() const { return std::get_if<plist::Data>(&storage_); }
    const std::vector<Url>* asUrlList() const { return std::get_if<std::vector<Url>>(&storage_); }
    const std::vector<ReflectedValue>* asList() const { return std::get_if<std::vector<ReflectedValue>>(&storage_); }
    const plist::Dictionary* asDictionary() const { return std::get_if<plist::Dictionary>(&storage_); }
    const ErrorValue* asError() const { return std::get_if<ErrorValue>(&storage_); }
    const SharedDescriptor* asDescriptor() const { return std::get_if<SharedDescriptor>(&storage_); }
    const ObjectValue* asObject() const { return std::get_if<ObjectValue>(&storage_); }
    const StructureValue* asStructure() const { return std::get_if<StructureValue>(&storage_); }
    const EnumCaseValue* asEnumCase() const { return std::get_if<EnumCaseValue>(&storage_); }

    // The stored properties as reflection lists them, in declaration order: the fields of an
    // object or a structure; for an enum case with associated values, one property labelled
    // with the case name holding the value (a single unlabelled value as it is, several as an
    // unnamed structure of them); nothing for a plain case and for leaves.
    ReflectedProperties storedProperties() const;
    // The same properties without copying them: `visit` is called for each in order until it
    // answers false. Answers false when a visit stopped early.
    using PropertyVisitor = std::function<bool(const std::optional<std::string>& label, const ReflectedValue& value)>;
    bool forEachStoredProperty(const PropertyVisitor& visit) const;

    // The class a value arrives as when it crosses the connection at the top of an argument:
    // the object's class, or the platform class of a leaf ("NSString", "NSNumber", ...).
    std::string wireClassName() const;

    // Text description in the usual debug form: `Type(label: value, ...)`, strings quoted
    // with escapes, so a choice object reads `... identifier: "<id>" ...`.
    std::string description() const;

    const Storage& storage() const { return storage_; }

    friend bool operator==(const ReflectedValue& a, const ReflectedValue& b);

private:
    template <typename T, typename U>
    static ReflectedValue make(U&& v);

    Storage storage_;
};

struct ReflectedProperty {
    std::optional<std::string> label;
    ReflectedValue value;
    friend bool operator==(const ReflectedProperty&, const ReflectedProperty&) = default;
};

// Defined once the property type is complete, which the value's storage needs.
inline ReflectedValue::ReflectedValue(Storage storage) : storage_(std::move(storage)) {}

template <typename T, typename U>
ReflectedValue ReflectedValue::make(U&& v) {
    return ReflectedValue(Storage(std::in_place_type<T>, std::forward<U>(v)));
}

inline bool operator==(const ReflectedValue& a, const ReflectedValue& b) { return a.storage_ == b.storage_; }

inline ReflectedValue ReflectedValue::null() { return ReflectedValue(); }
inline ReflectedValue ReflectedValue::boolean(bool v) { return make<bool>(v); }
inline ReflectedValue ReflectedValue::uint32(std::uint32_t v) { return make<std::uint32_t>(v); }
inline ReflectedValue ReflectedValue::int64(std::int64_t v) { return make<std::int64_t>(v); }
inline ReflectedValue ReflectedValue::real(double v) { return make<double>(v); }
inline ReflectedValue ReflectedValue::string(std::string v) { return make<std::string>(std::move(v)); }
inline ReflectedValue ReflectedValue::uuid(const Uuid& v) { return make<Uuid>(v); }
inline ReflectedValue ReflectedValue::size(double width, double height) { return make<Size>(Size{width, height}); }
inline ReflectedValue ReflectedValue::url(Url v) { return make<Url>(std::move(v)); }
inline ReflectedValue ReflectedValue::data(plist::Data v) { return make<plist::Data>(std::move(v)); }
inline ReflectedValue ReflectedValue::urlList(std::vector<Url> v) { return make<std::vector<Url>>(std::move(v)); }
inline ReflectedValue ReflectedValue::list(std::vector<ReflectedValue> v) {
    return make<std::vector<ReflectedValue>>(std::move(v));
}
inline ReflectedValue ReflectedValue::dictionary(plist::Dictionary v) { return make<plist::Dictionary>(std::move(v)); }
inline ReflectedValue ReflectedValue::error(ErrorValue v) { return make<ErrorValue>(std::move(v)); }
inline ReflectedValue ReflectedValue::descriptor(std::shared_ptr<const FileDescriptor> fd) {
    return make<SharedDescriptor>(SharedDescriptor{std::move(fd)});
}

// A labelled or unlabelled property, for building trees compactly.
inline ReflectedProperty property(std::string label, ReflectedValue value) {
    return ReflectedProperty{std::move(label), std::move(value)};
}
inline ReflectedProperty unlabelled(ReflectedValue value) { return ReflectedProperty{std::nullopt, std::move(value)}; }

}  // namespace orvane::platform::wallpaperkit
