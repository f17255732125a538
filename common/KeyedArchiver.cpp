/*
 * Flattens objects and property-list values into one list of entries that refer to each other by
 * index, then hands that list to the binary plist writer. archivedData drives it: the root gets an
 * entry, its encode method calls back into the archiver, and values pass through look-up tables
 * that answer an existing index when an equal value was written earlier. Members are written
 * before the array or dictionary that lists them, while a class instance reserves its entry before
 * its members. A failure doesn't stop the walk; the first message is kept and the archive is
 * refused at the end.
 */
#include "common/KeyedArchiver.h"

#include <bit>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/BinaryPlist.h"

namespace orvane::keyed {

namespace {

// Deeper values are refused, as the binary writer refuses them: nothing the system archives
// comes near it, and the recursion stays far from the stack's end.
constexpr unsigned kMaxDepth = 512;

// Text tables looked up by views, without making a string for each look-up.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using TextTable = std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>>;

// A container by what it holds: its class and the references of its members, which are
// themselves shared when equal, so equal subtrees have equal signatures.
struct ContainerKeyHash {
    // Order counts, because each step multiplies after mixing: {5, 6} and {6, 5} normally hash
    // differently. A clash costs only time, as the table still compares whole vectors.
    std::size_t operator()(const std::vector<std::uint64_t>& key) const noexcept {
        std::size_t hash = 1469598103934665603ull;
        for (std::uint64_t part : key) hash = (hash ^ part) * 1099511628211ull;
        return hash;
    }
};

// Numbers are shared by kind and exact bits, so 1 and 1.0 and true stay distinct objects.
struct NumberKey {
    plist::Kind kind;
    std::uint64_t bits;
    // Part of the equality: -1 as a signed integer and 18446744073709551615 as an unsigned one
    // have the same 64 bits but make two entries.
    bool isUnsigned;
    friend bool operator==(const NumberKey&, const NumberKey&) = default;
};

struct NumberKeyHash {
    std::size_t operator()(const NumberKey& key) const noexcept {
        return std::hash<std::uint64_t>{}(key.bits * 31 + static_cast<std::uint64_t>(key.kind) * 2 + key.isUnsigned);
    }
};

}  // namespace

std::vector<std::string> ArchivableObject::classChain() const { return {std::string(className()), "NSObject"}; }

struct KeyedArchiver::State {
    // Becomes "$objects". It only grows, so an index handed out stays valid, whereas a pointer to
    // an entry may dangle after the next append.
    plist::Array objects;
    plist::Dictionary top;
    // Indices into `objects` of the objects being encoded, innermost last; keys written while
    // none is open go to "$top".
    std::vector<std::size_t> open;
    // Text and data need separate tables: the string "ab" and the bytes 0x61 0x62 have equal keys
    // but are different objects.
    TextTable strings;
    TextTable data;
    std::unordered_map<NumberKey, std::uint64_t, NumberKeyHash> numbers;
    std::unordered_map<std::string, std::uint64_t> classes;
    // Arrays and dictionaries share this table; the class index at the front of each signature
    // keeps them apart.
    std::unordered_map<std::vector<std::uint64_t>, std::uint64_t, ContainerKeyHash> containers;
    // The value classes' descriptions, looked up once per archive rather than per container.
    std::optional<std::uint64_t> arrayClass, dictionaryClass;
    bool requiringSecureCoding = false;
    std::optional<std::string> failure;

    State() {
        // Has to come first, since index 0 is the null object. It isn't entered in `strings`, so
        // archiving the text "$null" makes an entry of its own instead of a reference to null.
        objects.emplace_back("$null");
        // Archives of large models share tens of thousands of values; growing the tables from
        // a sensible start saves most of their rehashing.
        strings.reserve(4096);
        containers.reserve(8192);
    }

    void fail(std::string message) {
        // The first failure is kept, as later ones may merely follow from it.
        if (!failure) failure = std::move(message);
    }

    std::uint64_t append(plist::Value value) {
        objects.push_back(std::move(value));
        return objects.size() - 1;
    }

    // The dictionary that keys are written into now.
    plist::Dictionary& target() { return open.empty() ? top : *objects[open.back()].dictionary(); }

    // `makeValue` runs only on a miss, so a repeated text costs one look-up. The table stores its
    // own copy of the key because the view belongs to the caller.
    std::uint64_t shared(TextTable& table, std::string_view key, const auto& makeValue) {
        if (auto found = table.find(key); found != table.end()) return found->second;
        const std::uint64_t index = append(makeValue());
        table.emplace(std::string(key), index);
        return index;
    }

    std::uint64_t string(std::string_view text) {
        return shared(strings, text, [&] { return plist::Value(text); });
    }

    std::uint64_t bytes(std::span<const std::uint8_t> data) {
        const std::string_view key(reinterpret_cast<const char*>(data.data()), data.size());
        return shared(this->data, key, [&] { return plist::Value(plist::Data(data.begin(), data.end())); });
    }

    std::uint64_t number(plist::Value value, NumberKey key) {
        // The 0 is a placeholder until the entry exists. append() doesn't touch this table, so the
        // iterator is still valid when the index is stored.
        auto [it, inserted] = numbers.try_emplace(key, 0);
        if (inserted) it->second = append(std::move(value));
        return it->second;
    }

    // The name alone is the look-up key: the chain is used when a name first appears and ignored
    // afterwards.
    std::uint64_t classDescription(const std::string& name, const std::vector<std::string>& chain) {
        auto [it, inserted] = classes.try_emplace(name, 0);
        if (!inserted) return it->second;
        plist::Array names;
        names.reserve(chain.size());
        for (const auto& link : chain) names.emplace_back(link);
        plist::Dictionary description;
        description.append("$classes", std::move(names));
        description.append("$classname", name);
        it->second = append(std::move(description));
        return it->second;
    }

    std::uint64_t platformClass(std::optional<std::uint64_t>& slot, const char* name) {
        if (!slot) slot = classDescription(name, {name, "NSObject"});
        return *slot;
    }

    // The object of a container whose members are written already: written once for every
    // equal container, after its members.
    template <typename MakeObject>
    std::uint64_t container(std::vector<std::uint64_t> signature, MakeObject&& makeObject) {
        auto found = containers.find(signature);
        if (found != containers.end()) return found->second;
        // The entry is built before the signature is moved into the table; the other way round,
        // makeObject would get a moved-from vector.
        const std::uint64_t index = append(makeObject(signature));
        containers.emplace(std::move(signature), index);
        return index;
    }

    // NS.objects holds the members in order.
    std::uint64_t array(std::vector<std::uint64_t> signature) {
        return container(std::move(signature), [](const std::vector<std::uint64_t>& members) {
            plist::Array references;
            // Slot 0 is the class, so an empty array has a signature of size 1 and gets an empty
            // NS.objects.
            references.reserve(members.size() - 1);
            for (std::size_t i = 1; i < members.size(); ++i) references.emplace_back(plist::Uid{members[i]});
            plist::Dictionary object;
            object.reserve(2);
            object.append("NS.objects", std::move(references));
            object.append("$class", plist::Uid{members[0]});
            return object;
        });
    }

    // The signature is the class, then each key's object, then each value's.
    std::uint64_t dictionary(std::vector<std::uint64_t> signature) {
        return container(std::move(signature), [](const std::vector<std::uint64_t>& members) {
            // With class 7 and two entries the signature is {7, k0, k1, v0, v1}: count is (5 - 1)
            // / 2 = 2, keys sit at 1 and 2, values at 3 and 4. The same entries in another order
            // give another signature and so a separate object.
            const std::size_t count = (members.size() - 1) / 2;
            plist::Array keys;
            plist::Array values;
            keys.reserve(count);
            values.reserve(count);
            for (std::size_t k = 0; k < count; ++k) {
                keys.emplace_back(plist::Uid{members[1 + k]});
                values.emplace_back(plist::Uid{members[1 + count + k]});
            }
            plist::Dictionary object;
            object.reserve(3);
            object.append("NS.keys", std::move(keys));
            object.append("NS.objects", std::move(values));
            object.append("$class", plist::Uid{members[0]});
            return object;
        });
    }

    // Works depth first and answers the index of the value's own entry. After a failure it answers
    // 0 and the callers go on with the remaining members, since archivedData drops the whole
    // archive anyway.
    std::uint64_t value(const plist::Value& value, unsigned depth) {
        // The outermost value has depth 0, so depth 512 is still accepted and 513 is refused.
        if (depth > kMaxDepth) {
            fail("a value is nested too deeply to archive");
            return 0;
        }
        switch (value.kind()) {
            case plist::Kind::String: return string(*value.string());
            case plist::Kind::Data: return bytes(*value.data());
            case plist::Kind::Boolean: return number(value, {plist::Kind::Boolean, *value.boolean() ? 1u : 0u, false});
            case plist::Kind::Integer:
                return number(value, {plist::Kind::Integer, value.integer()->bits, value.integer()->isUnsigned});
            case plist::Kind::Real:
                // Comparing bits keeps 0.0 and -0.0 apart and lets a NaN match an identical NaN,
                // which == on doubles would not.
                return number(value, {plist::Kind::Real, std::bit_cast<std::uint64_t>(*value.real()), false});
            case plist::Kind::Date: {
                // Starts empty for each date, so the description comes from the class table. The
                // date itself goes straight to append(): equal dates get an entry each.
                std::optional<std::uint64_t> dateClass;
                const std::uint64_t cls = platformClass(dateClass, "NSDate");
                plist::Dictionary object;
                object.append("NS.time", value.date()->secondsSinceReferenceDate);
                object.append("$class", plist::Uid{cls});
                return append(std::move(object));
            }
            case plist::Kind::Array: {
                const plist::Array& elements = *value.array();
                std::vector<std::uint64_t> signature;
                signature.reserve(elements.size() + 1);
                signature.push_back(platformClass(arrayClass, "NSArray"));
                for (const auto& element : elements) signature.push_back(this->value(element, depth + 1));
                return array(std::move(signature));
            }
            case plist::Kind::Dictionary: {
                const plist::Dictionary& entries = *value.dictionary();
                // Sized up front because keys and values fill two halves in one pass: of three
                // entries, the one at i = 1 writes its key to slot 2 and its value to slot 5.
                std::vector<std::uint64_t> signature(1 + 2 * entries.size());
                signature[0] = platformClass(dictionaryClass, "NSDictionary");
                std::size_t i = 0;
                for (const auto& [key, element] : entries) {
                    signature[1 + i] = string(key);
                    signature[1 + entries.size() + i] = this->value(element, depth + 1);
                    ++i;
                }
                return dictionary(std::move(signature));
            }
            case plist::Kind::Uid: fail("a UID is a reference of the archive itself and cannot be archived as a value"); return 0;
        }
        return 0;
    }
};

KeyedArchiver::KeyedArchiver() : state_(std::make_unique<State>()) {}

// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
KeyedArchiver::~KeyedArchiver() = default;

ObjectReference KeyedArchiver::archiveString(std::string_view text) { return {state_->string(text)}; }

ObjectReference KeyedArchiver::archiveInteger(std::int64_t number) {
    const auto bits = static_cast<std::uint64_t>(number);
    return {state_->number(plist::Value(static_cast<long long>(number)), {plist::Kind::Integer, bits, false})};
}

ObjectReference KeyedArchiver::archiveBoolean(bool flag) {
    return {state_->number(plist::Value(flag), {plist::Kind::Boolean, flag ? 1u : 0u, false})};
}

ObjectReference KeyedArchiver::archiveData(std::span<const std::uint8_t> bytes) { return {state_->bytes(bytes)}; }

// The references must come from this same archiver, as an index has meaning only within its own
// `objects`.
ObjectReference KeyedArchiver::archiveArray(std::span<const ObjectReference> elements) {
    std::vector<std::uint64_t> signature;
    signature.reserve(elements.size() + 1);
    signature.push_back(state_->platformClass(state_->arrayClass, "NSArray"));
    for (const auto& element : elements) signature.push_back(element.index);
    return {state_->array(std::move(signature))};
}

ObjectReference KeyedArchiver::archiveDictionary(std::span<const Entry> entries) {
    std::vector<std::uint64_t> signature(1 + 2 * entries.size());
    signature[0] = state_->platformClass(state_->dictionaryClass, "NSDictionary");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        signature[1 + i] = state_->string(entries[i].first);
        signature[1 + entries.size() + i] = entries[i].second.index;
    }
    return {state_->dictionary(std::move(signature))};
}

ObjectReference KeyedArchiver::archiveValue(const plist::Value& value) { return {state_->value(value, 0)}; }

void KeyedArchiver::encodeReference(std::string_view key, ObjectReference reference) {
    // The target is looked up again for each key, because entries appended since the last one may
    // have moved the dictionaries in memory.
    state_->target().set(std::string(key), plist::Uid{reference.index});
}

void KeyedArchiver::encodeObject(std::string_view key, const plist::Value& value) {
    encodeReference(key, archiveValue(value));
}

void KeyedArchiver::encodeObject(std::string_view key, const ArchivableObject& object) {
    State& state = *state_;
    // Applies to nested instances as well as the root. The key is left out, and the recorded
    // failure turns the whole archive into an error.
    if (state.requiringSecureCoding && !object.supportsSecureCoding()) {
        state.fail("the class " + std::string(object.className()) + " does not adopt secure coding");
        return;
    }
    // Reserves the index before encode() appends the members. The entry is reached by index from
    // then on, since those appends may reallocate `objects`.
    const std::uint64_t index = state.append(plist::Dictionary{});
    const std::uint64_t cls = state.classDescription(std::string(object.className()), object.classChain());
    state.objects[index].dictionary()->append("$class", plist::Uid{cls});
    state.open.push_back(index);
    object.encode(*this);
    state.open.pop_back();
    // Only after the pop does target() mean the parent again; any earlier, the object would get a
    // reference to itself.
    encodeReference(key, {index});
}

Result<std::vector<std::uint8_t>> KeyedArchiver::archivedData(const ArchivableObject& root, bool requiringSecureCoding) {
    KeyedArchiver archiver;
    State& state = *archiver.state_;
    state.requiringSecureCoding = requiringSecureCoding;
    archiver.encodeObject(kRootObjectKey, root);
    // Checked before anything is serialised, as a failed walk may have left references to 0 in
    // place of real members.
    if (state.failure) return commonError("Cannot archive " + std::string(root.className()) + ": " + *state.failure);

    plist::Dictionary archive;
    archive.reserve(4);
    archive.append("$version", kArchiveVersion);
    archive.append("$archiver", std::string(kArchiverName));
    archive.append("$top", std::move(state.top));
    archive.append("$objects", std::move(state.objects));
    return plist::writeBinary(archive);
}

}  // namespace orvane::keyed
