/*
 * Decodes keyed archives: binary property lists whose "$objects" array holds the objects flat,
 * referring to each other by index, and whose "$top" dictionary names the roots. decodeObject
 * looks a key up in the top level, or in the host object being decoded at the moment, and passes
 * the index it finds to decodeReference. That either runs the host class's decoder, which calls
 * back into decodeObject for its own keys, or expands the object into a plist::Value through
 * plainValue and decodeInstance, which recurse into each other. What stops these two is kept in
 * valueError_ until decodeReference reports it through fail.
 */
#include "platform/wallpaperkit/KeyedUnarchiver.h"

#include <algorithm>
#include <cstdint>

#include "common/BinaryPlistFormat.h"
#include "common/BinaryPlistObjectReader.h"
#include "platform/wallpaperkit/HostCodingClasses.h"

namespace orvane::platform::wallpaperkit {

namespace {

namespace binary = plist::binary;
using Container = binary::ObjectReader::Container;

// Values nested deeper than this are refused; the recursion stays far from the stack's end.
constexpr unsigned kMaxDepth = 512;
// The fixed part of the number of values one plain decode may produce; decodeReference adds 16 for
// each archived object. An archive of 1,000 objects gets 4,194,304 + 16,000 = 4,210,304.
constexpr std::uint64_t kValueBudgetBase = 1u << 22;

Error archiveError(std::string message) { return Error{kKeyedArchiveErrorDomain, 1, std::move(message)}; }

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The high half of a marker byte is the kind, the low half a length or size: 0xD3, a dictionary of
// three entries, gives 0xD0.
std::uint8_t kindOf(std::uint8_t marker) { return marker & 0xF0; }
bool isString(std::uint8_t marker) { return kindOf(marker) == binary::kAscii || kindOf(marker) == binary::kUtf16; }
bool isContainer(std::uint8_t marker) {
    return kindOf(marker) == binary::kArray || kindOf(marker) == binary::kSet || kindOf(marker) == binary::kDict;
}

}  // namespace

// Lives on the heap behind a unique_ptr, so moving the unarchiver leaves the bytes, the reader and
// its scratch where they are. The bytes are a copy: the caller's span may go away once
// forReadingFromData returns.
struct KeyedUnarchiver::Archive {
    explicit Archive(std::span<const std::uint8_t> data) : bytes(data.begin(), data.end()), reader(bytes, scratch) {}

    // The property-list reference of the archive's object `index` (below objects.count).
    std::uint64_t objectRef(std::uint64_t index) const { return reader.memberAt(objects, index); }

    // `bytes` and `scratch` stay declared before `reader`, which is built from them: members are
    // initialised in the order of their declaration.
    std::vector<std::uint8_t> bytes;
    binary::ReaderScratch scratch;
    binary::ObjectReader reader;
    Container objects;  // "$objects"
    Container top;      // "$top"
};

Result<KeyedUnarchiver> KeyedUnarchiver::forReadingFromData(std::span<const std::uint8_t> bytes) {
    auto archive = std::make_unique<Archive>(bytes);
    binary::ObjectReader& reader = archive->reader;
    // Nothing else may be asked of the reader until the property list has opened.
    if (!reader.open())
        return archiveError("The data is not a keyed archive: Invalid binary property list: " + reader.error());
    std::uint8_t marker = 0;
    Container root;
    std::optional<std::uint64_t> archiver, objects, top;
    // Each step runs only if the one before it succeeded, so `root` is filled whenever
    // `isDictionary` is true, and the look-ups of "$objects" and "$top" below can rely on it.
    const bool isDictionary = reader.marker(reader.top(), marker) && kindOf(marker) == binary::kDict &&
                              reader.container(reader.top(), root) && reader.find(root, "$archiver", archiver);
    const std::string* name = nullptr;
    if (isDictionary && archiver && reader.marker(*archiver, marker) && isString(marker)) name = reader.key(*archiver);
    if (!name || *name != "NSKeyedArchiver")
        return archiveError("The data is not a keyed archive: it names no NSKeyedArchiver");
    // An absent reference, another kind or an unreadable container all give false. `marker` is
    // shared scratch, overwritten at each use.
    const auto containerOf = [&](const std::optional<std::uint64_t>& ref, std::uint8_t kind, Container& out) {
        return ref && reader.marker(*ref, marker) && kindOf(marker) == kind && reader.container(*ref, out);
    };
    // Both containers are kept in the archive for later look-ups. An empty "$objects" is refused,
    // since even index 0, the null object, would have nothing behind it.
    if (!reader.find(root, "$objects", objects) || !reader.find(root, "$top", top) ||
        !containerOf(objects, binary::kArray, archive->objects) || archive->objects.count == 0 ||
        !containerOf(top, binary::kDict, archive->top))
        return archiveError("The keyed archive has no objects or no top level");
    return KeyedUnarchiver(std::move(archive));
}

// The constructor, moves and destructor are defined here, below Archive, because a unique_ptr
// needs the complete type to destroy what it owns.
KeyedUnarchiver::KeyedUnarchiver(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
KeyedUnarchiver::KeyedUnarchiver(KeyedUnarchiver&&) noexcept = default;
KeyedUnarchiver& KeyedUnarchiver::operator=(KeyedUnarchiver&&) noexcept = default;
KeyedUnarchiver::~KeyedUnarchiver() = default;

// A second mapping for the same archived name replaces the first. Mappings belong before the first
// decode, because valueClassOf remembers what it concluded about each class description.
void KeyedUnarchiver::setClass(const HostClass& hostClass, std::string_view archivedClassName) {
    classMap_.insert_or_assign(std::string(archivedClassName), hostClass);
}

// The first error wins; later ones are dropped. Under raiseException this does not return, and the
// exception carries the message of the first error even when a later one triggered it.
void KeyedUnarchiver::failWithError(Error error) {
    if (!error_) error_ = std::move(error);
    if (policy_ == DecodingFailurePolicy::raiseException) throw DecodingFailure(error_->message);
}

// Lets a decoding method record the failure and return nothing in one statement.
std::optional<DecodedObject> KeyedUnarchiver::fail(std::string message) {
    failWithError(archiveError(std::move(message)));
    return std::nullopt;
}

// Keeps the first, innermost reason and returns false, so that the recursion can unwind with
// `return valueError(...)` and the callers' own messages do not replace it.
bool KeyedUnarchiver::valueError(std::string message) {
    if (valueError_.empty()) valueError_ = std::move(message);
    return false;
}

bool KeyedUnarchiver::readerError() { return valueError(archive_->reader.error()); }

std::optional<DecodedObject> KeyedUnarchiver::decodeObject(std::string_view key) {
    // Both checks come before the look-up, so they fail even for a key the archive does not have.
    if (finished_) return fail("Decoding has finished; nothing more can be decoded");
    if (requiresSecureCoding_)
        return fail("The unarchiver requires secure coding, so the object for key '" + std::string(key) +
                    "' must be decoded with the classes it may be of");
    binary::ObjectReader& reader = archive_->reader;
    Container container = archive_->top;
    // While a host class's decoder runs, the innermost object on `decoding_` supplies the keys
    // instead of the top level. That is how the decoder reads its own fields.
    if (!decoding_.empty() && !reader.container(archive_->objectRef(decoding_.back()), container))
        return fail("Cannot read the keyed archive: " + reader.error());
    std::optional<std::uint64_t> reference;
    if (!reader.find(container, key, reference)) return fail("Cannot read the keyed archive: " + reader.error());
    // An absent key is no error: the result is empty and error_ stays as it was. A reference to
    // index 0 is treated the same way below.
    if (!reference) return std::nullopt;
    std::uint64_t index = 0;
    std::uint8_t marker = 0;
    // The index comes from the archive, so it is checked against the object count before
    // objectRef, which needs an index below it.
    if (!reader.marker(*reference, marker) || kindOf(marker) != binary::kUid || !reader.uid(*reference, index) ||
        index >= archive_->objects.count)
        return fail("The keyed archive's entry for key '" + std::string(key) + "' is no object reference");
    if (index == 0) return std::nullopt;  // "$null"
    return decodeReference(index, key);
}

namespace {

// What a dictionary key means to readInstance. kUnread marks a key whose name has not been looked
// at yet; kOther is one that was read and does not matter here, such as a host class's own key.
enum Role : std::uint8_t { kUnread, kOther, kClass, kKeys, kObjects, kString, kTime, kData };

Role roleNamed(std::string_view name) {
    if (name == "$class") return kClass;
    if (name == "NS.keys") return kKeys;
    if (name == "NS.objects") return kObjects;
    if (name == "NS.string") return kString;
    if (name == "NS.time") return kTime;
    if (name == "NS.data") return kData;
    return kOther;
}

}  // namespace

// False means only that the archive could not be read. An object that is no dictionary, or a
// dictionary without "$class", returns true with `isInstance` false, and the caller decides what
// that means.
bool KeyedUnarchiver::readInstance(std::uint64_t index, bool& isInstance, Fields& fields) {
    binary::ObjectReader& reader = archive_->reader;
    isInstance = false;
    const std::uint64_t ref = archive_->objectRef(index);
    std::uint8_t marker = 0;
    if (!reader.marker(ref, marker)) return readerError();
    if (kindOf(marker) != binary::kDict) return true;
    Container entries;
    if (!reader.container(ref, entries)) return readerError();
    // Indexed by property-list reference, not by position in "$objects", hence sized by the
    // reader's own object count. It is kept across calls, so a key name shared by thousands of
    // instances is compared once.
    if (fieldRoles_.empty()) fieldRoles_.assign(reader.objectCount(), kUnread);
    // One pass over the entries: every key is a shared object whose role is read once.
    fields = Fields{};
    for (std::uint64_t i = 0; i < entries.count; ++i) {
        const std::uint64_t key = reader.keyAt(entries, i);
        // Must precede the access below: the key reference is read from the archive and could lie
        // past the table.
        if (key >= fieldRoles_.size()) return valueError("an object reference is outside the object table");
        std::uint8_t& role = fieldRoles_[key];
        if (role == kUnread) {
            const std::string* name = reader.key(key);
            if (!name) return readerError();
            role = roleNamed(*name);
        }
        const std::uint64_t value = reader.valueAt(entries, i);
        switch (role) {
            case kClass: fields.cls = value; break;
            case kKeys: fields.keys = value; break;
            case kObjects: fields.objects = value; break;
            case kString: fields.string = value; break;
            case kTime: fields.time = value; break;
            case kData: fields.data = value; break;
            default: break;
        }
    }
    isInstance = fields.cls != kNone;
    return true;
}

// Follows "$class" to its description and reads "$classname" there, then applies the setClass
// mapping, so the callers see the mapped name. Unlike the value readers it fails through fail,
// which sets error_ and may throw.
std::optional<std::string> KeyedUnarchiver::classNameOf(const Fields& fields) {
    binary::ObjectReader& reader = archive_->reader;
    Container description;
    std::optional<std::uint64_t> name;
    std::uint64_t index = 0;
    std::uint8_t marker = 0;
    const std::string* text = nullptr;
    // The order matters: the index is known to be below the object count before objectRef uses it,
    // and the description is known to be a dictionary before it is searched.
    if (fields.cls != kNone && referencedIndex(fields.cls, index) && index < archive_->objects.count &&
        reader.marker(archive_->objectRef(index), marker) && kindOf(marker) == binary::kDict &&
        reader.container(archive_->objectRef(index), description) && reader.find(description, "$classname", name) &&
        name && reader.marker(*name, marker) && isString(marker))
        text = reader.key(*name);
    if (!text) {
        fail("The keyed archive holds an object whose class description is malformed");
        return std::nullopt;
    }
    auto mapped = classMap_.find(*text);
    if (mapped != classMap_.end()) return std::string(mapped->second.name());
    return *text;
}

// Host classes with a decoder are tried first; everything else is expanded as a plain value. The
// budget and the table of decoded values are set up anew for each plain decode.
std::optional<DecodedObject> KeyedUnarchiver::decodeReference(std::uint64_t index, std::string_view key) {
    valueError_.clear();
    Fields fields;
    bool isInstance = false;
    const bool read = readInstance(index, isInstance, fields);
    if (read && isInstance) {
        auto className = classNameOf(fields);
        if (!className) return std::nullopt;
        if (const HostClassDecoder decoder = hostClassDecoder(*className)) {
            // An object still being decoded must not be entered again: if A's decoder asks for B
            // and B's for A, the second A is found on the stack and refused instead of recursing
            // without end.
            if (std::find(decoding_.begin(), decoding_.end(), index) != decoding_.end())
                return fail("The keyed archive's object of class " + *className + " contains itself");
            decoding_.push_back(index);
            std::shared_ptr<DecodedHostObject> object;
            try {
                object = decoder(*this);
            } catch (...) {
                // The decoder may throw, for one through failWithError under raiseException. The
                // entry has to go then too, or later look-ups would read this object's keys.
                decoding_.pop_back();
                throw;
            }
            decoding_.pop_back();
            // The decoder has already given its reason, or chose to give none, so no error is
            // added here.
            if (!object) return std::nullopt;
            return DecodedObject(std::move(object));
        }
    }
    budget_ = kValueBudgetBase + archive_->objects.count * 16;
    valueError_.clear();
    decoded_.assign(archive_->objects.count, Decoded{});
    plist::Value value;
    const bool ok = read && plainValue(index, 0, value, /*stable=*/true);
    // The table holds addresses of values inside `value`, which is moved from below, so it must be
    // empty before that.
    decoded_.clear();
    if (!ok) return fail("Cannot decode the object for key '" + std::string(key) + "': " + valueError_);
    return DecodedObject(std::move(value));
}

// Reads a container element as an index into "$objects". The index is not checked against the
// object count; that is left to the callers.
bool KeyedUnarchiver::referencedIndex(std::uint64_t ref, std::uint64_t& index) {
    std::uint8_t marker = 0;
    if (!archive_->reader.marker(ref, marker)) return readerError();
    if (kindOf(marker) != binary::kUid) return valueError("a container element is no object reference");
    if (!archive_->reader.uid(ref, index)) return readerError();
    return true;
}

std::optional<KeyedUnarchiver::ValueClass> KeyedUnarchiver::valueClassOf(const Fields& fields) {
    std::uint64_t description = 0;
    std::uint8_t marker = 0;
    // A failure here is not reported, because classNameOf follows the same reference and reports
    // it. `description` stays 0 when "$class" is no reference, and 0 is never used as a cache
    // slot.
    if (archive_->reader.marker(fields.cls, marker) && kindOf(marker) == binary::kUid)
        (void)archive_->reader.uid(fields.cls, description);
    if (classKinds_.empty()) classKinds_.assign(archive_->objects.count, ValueClass::unknown);
    if (description > 0 && description < classKinds_.size() && classKinds_[description] != ValueClass::unknown)
        return classKinds_[description];
    auto className = classNameOf(fields);
    if (!className) return std::nullopt;
    ValueClass kind = ValueClass::other;
    if (isOneOf(*className, {"NSArray", "NSMutableArray"})) kind = ValueClass::array;
    if (isOneOf(*className, {"NSDictionary", "NSMutableDictionary"})) kind = ValueClass::dictionary;
    if (isOneOf(*className, {"NSDate"})) kind = ValueClass::date;
    if (isOneOf(*className, {"NSString", "NSMutableString"})) kind = ValueClass::string;
    if (isOneOf(*className, {"NSData", "NSMutableData"})) kind = ValueClass::data;
    if (description > 0 && description < classKinds_.size()) classKinds_[description] = kind;
    return kind;
}

// Expands object `index` into `out`. `stable` says that `out` keeps its address until the whole
// decode ends, so its address may go into `decoded_`. An array containing itself is not in that
// table while unfinished, so it recurses until the depth passes 512 and is refused.
bool KeyedUnarchiver::plainValue(std::uint64_t index, unsigned depth, plist::Value& out, bool stable) {
    if (index >= archive_->objects.count) return valueError("a reference points past the archive's objects");
    if (depth > kMaxDepth) return valueError("values are nested too deeply");
    // Shared objects are expanded into copies, so the work is bounded by a budget.
    if (budget_ == 0) return valueError("the values expand beyond any plausible size");
    --budget_;
    if (index < decoded_.size() && decoded_[index].value) {
        const Decoded& known = decoded_[index];
        // A copy is charged what the first expansion cost. An array of 1,000 plain strings has
        // cost 1,000, so another reference to it takes 1 + 1,000 from the budget, and nested
        // sharing cannot multiply for free.
        if (known.cost > budget_) return valueError("the values expand beyond any plausible size");
        budget_ -= known.cost;
        out = *known.value;
        return true;
    }
    Fields fields;
    bool isInstance = false;
    if (!readInstance(index, isInstance, fields)) return false;
    if (!isInstance) {
        const std::uint64_t ref = archive_->objectRef(index);
        std::uint8_t marker = 0;
        if (!archive_->reader.marker(ref, marker)) return readerError();
        // Strings, numbers and data may stand directly in "$objects"; a container is accepted only
        // as an instance with a class, and index 0 is the null object.
        if (index == 0 || isContainer(marker) || kindOf(marker) == binary::kUid)
            return valueError("a null or a bare container stands where a value belongs");
        return archive_->reader.readValue(ref, 0, out) || readerError();
    }
    auto kind = valueClassOf(fields);
    if (!kind) return valueError(error_ ? error_->message : "the class of an object cannot be read");
    const std::uint64_t budgetBefore = budget_;
    if (!decodeInstance(fields, *kind, depth, out, stable)) return false;
    // Recorded only once complete, so an unfinished container is never copied. Leaves are not
    // recorded and are read again at each reference.
    if (stable && index < decoded_.size() && (*kind == ValueClass::array || *kind == ValueClass::dictionary))
        decoded_[index] = Decoded{&out, budgetBefore - budget_};
    return true;
}

bool KeyedUnarchiver::decodeInstance(const Fields& fields, ValueClass kind, unsigned depth, plist::Value& out,
                                     bool stable) {
    binary::ObjectReader& reader = archive_->reader;
    // The references of an array under an instance's field.
    const auto referenceList = [&](std::uint64_t ref, Container& list) {
        std::uint8_t marker = 0;
        // In both helpers, false with valueError_ still empty means the field is absent or of the
        // wrong kind; false with it set means the read failed. The callers test valueError_ to
        // choose between their own message and the one already there.
        if (ref == kNone) return false;
        if (!reader.marker(ref, marker)) return readerError();
        if (kindOf(marker) != binary::kArray && kindOf(marker) != binary::kSet) return false;
        return reader.container(ref, list) || readerError();
    };
    // The leaf under an instance's field, when its marker passes `accepts`.
    const auto leaf = [&](std::uint64_t ref, auto accepts, plist::Value& value) {
        std::uint8_t marker = 0;
        if (ref == kNone) return false;
        if (!reader.marker(ref, marker)) return readerError();
        if (!accepts(marker)) return false;
        return reader.readValue(ref, 0, value) || readerError();
    };

    switch (kind) {
        case ValueClass::array: {
            Container members;
            if (!referenceList(fields.objects, members))
                return valueError_.empty() ? valueError("an array has no NS.objects") : false;
            // Made at full length before any member is decoded: `decoded_` may hold addresses of
            // its elements, so it must not grow afterwards.
            plist::Array& items = out.storage().emplace<plist::Array>(members.count);
            for (std::uint64_t i = 0; i < members.count; ++i) {
                std::uint64_t index = 0;
                if (!referencedIndex(reader.memberAt(members, i), index) || !plainValue(index, depth + 1, items[i], stable))
                    return false;
            }
            return true;
        }
        case ValueClass::dictionary: {
            Container keys, values;
            const bool haveKeys = referenceList(fields.keys, keys);
            // Checked after each list, so that a read failure is not taken for a mismatch of keys
            // and values.
            if (!valueError_.empty()) return false;
            const bool haveValues = referenceList(fields.objects, values);
            if (!valueError_.empty()) return false;
            if (!haveKeys || !haveValues || keys.count != values.count)
                return valueError("a dictionary's NS.keys and NS.objects do not pair up");
            plist::Dictionary& dictionary = out.storage().emplace<plist::Dictionary>();
            // Room for all entries is taken first, because addresses of values already appended
            // may be in `decoded_` and have to stay valid while more are added.
            dictionary.reserve(keys.count);
            for (std::uint64_t i = 0; i < keys.count; ++i) {
                std::uint64_t keyIndex = 0, valueIndex = 0;
                if (!referencedIndex(reader.memberAt(keys, i), keyIndex)) return false;
                if (keyIndex >= archive_->objects.count)
                    return valueError("a reference points past the archive's objects");
                // Keys are plain strings the archive shares: each is decoded once.
                std::string name;
                std::uint8_t marker = 0;
                const std::uint64_t keyRef = archive_->objectRef(keyIndex);
                if (!reader.marker(keyRef, marker)) return readerError();
                // Index 0 goes the other way even if its marker is a string's, so that plainValue
                // refuses the null object as a key.
                if (keyIndex != 0 && isString(marker)) {
                    const std::string* text = reader.key(keyRef);
                    if (!text) return readerError();
                    name = *text;
                } else {
                    plist::Value decoded;
                    // A key may also be a string instance with NS.string. `decoded` lives only for
                    // this round, so its address must not be remembered, even if it turns out to
                    // be an array that is then refused.
                    if (!plainValue(keyIndex, depth + 1, decoded, /*stable=*/false)) return false;
                    if (!decoded.string()) return valueError("a dictionary key is not a string");
                    name = std::move(std::get<std::string>(decoded.storage()));
                }
                if (!referencedIndex(reader.memberAt(values, i), valueIndex)) return false;
                if (plist::Value* existing = dictionary.find(name)) {
                    // The later value replaces the earlier one, and with it whatever of it
                    // later references would have copied: from here on nothing is copied.
                    plist::Value replacement;
                    if (!plainValue(valueIndex, depth + 1, replacement, /*stable=*/false)) return false;
                    // Entries may point into the value about to be overwritten, so the table goes
                    // first. With its size at 0, plainValue neither finds nor records anything for
                    // the rest of this decode.
                    decoded_.clear();
                    *existing = std::move(replacement);
                } else if (!plainValue(valueIndex, depth + 1, dictionary.appendDefault(std::move(name)), stable)) {
                    return false;
                }
            }
            return true;
        }
        case ValueClass::date: {
            plist::Value time;
            const auto isNumber = [](std::uint8_t m) { return kindOf(m) == binary::kInt || kindOf(m) == binary::kReal; };
            if (!leaf(fields.time, isNumber, time))
                return valueError_.empty() ? valueError("a date has no NS.time") : false;
            // NS.time counts seconds from the start of 2001 UTC and may be stored as an integer or
            // a real: the integer 86400 becomes 86400.0, the start of 2 January 2001.
            const double seconds = time.real() ? *time.real() : time.integer()->toDouble();
            out = plist::Value(plist::Date{seconds});
            return true;
        }
        case ValueClass::string:
            if (!leaf(fields.string, isString, out))
                return valueError_.empty() ? valueError("a string object has no NS.string") : false;
            return true;
        case ValueClass::data: {
            const auto isData = [](std::uint8_t m) { return kindOf(m) == binary::kData; };
            if (!leaf(fields.data, isData, out))
                return valueError_.empty() ? valueError("a data object has no NS.data") : false;
            return true;
        }
        case ValueClass::unknown:
        case ValueClass::other: break;
    }
    // Host classes with a decoder end here too when they are members of an array or dictionary:
    // only decodeReference runs decoders, and plain values cannot hold their objects.
    const auto className = classNameOf(fields);
    return valueError("an object of class " + className.value_or("?") +
                      " cannot be decoded here: the class is unknown or does not adopt coding");
}

}  // namespace orvane::platform::wallpaperkit
