#include "common/KeyedArchiver.h"

#include <bit>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/BinaryPlistObjects.h"
#include "common/LinearProbing.h"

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

// The containers written so far by what they hold, their signature: the class and the
// references of the members, which are themselves shared when equal, so equal subtrees have
// equal signatures. The signatures lie one after the other in one block, looked up through an
// open-addressed table, so a large model's tens of thousands of containers cost no block each.
class ContainerTable {
public:
    ContainerTable() : slots_(kInitialSlots) {}

    // The entry of the container with this signature, made by make() when there is none yet.
    template <typename Make>
    std::uint64_t findOrAdd(std::span<const std::uint64_t> signature, Make&& make) {
        std::uint64_t hash = 1469598103934665603ull;
        for (std::uint64_t part : signature) hash = (hash ^ part) * 1099511628211ull;
        hash ^= hash >> 29;
        if (2 * (used_ + 1) > slots_.size()) {
            std::vector<Slot> spare;
            probing::grow(slots_, spare, [](const Slot& slot) { return slot.hash; });
        }
        const std::size_t i = probing::find(slots_, hash, [&](const Slot& slot) {
            return slot.hash == hash && slot.length == signature.size() &&
                   std::equal(signature.begin(), signature.end(),
                              signatures_.begin() + static_cast<std::ptrdiff_t>(slot.start));
        });
        if (slots_[i].indexPlusOne) return slots_[i].indexPlusOne - 1;
        const std::uint64_t index = make();
        slots_[i] = Slot{hash, signatures_.size(), signature.size(), index + 1};
        signatures_.insert(signatures_.end(), signature.begin(), signature.end());
        ++used_;
        return index;
    }

private:
    static constexpr std::size_t kInitialSlots = 16384;
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t start = 0;
        std::size_t length = 0;
        std::uint64_t indexPlusOne = 0;  // zero: empty
    };

    std::vector<Slot> slots_;
    std::vector<std::uint64_t> signatures_;
    std::size_t used_ = 0;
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

// The archive is written straight into the object table of its binary property list: each
// object of "$objects" becomes one object of the table as soon as its members are written,
// and no tree of the archive is built first.
struct KeyedArchiver::State {
    static constexpr std::uint32_t kNone = UINT32_MAX;

    // An instance of one of our classes whose encode() is running, with what it has stored.
    struct Instance {
        std::uint64_t index;
        std::vector<std::pair<std::string, std::uint64_t>> entries;
    };

    plist::binary::ObjectTable table;
    // For each entry of "$objects", its object in the table; kNone for an instance until its
    // encode() has returned.
    std::vector<std::uint32_t> objects;
    // The table's UID object for each entry of "$objects" referenced so far (kNone: none yet).
    std::vector<std::uint32_t> uids;
    // The instances being encoded, innermost last; keys stored while none is open go to "$top".
    std::vector<Instance> open;
    std::vector<std::pair<std::string, std::uint64_t>> top;
    TextTable strings;
    TextTable data;
    // The table's strings for the keys of the archive's own dictionaries.
    TextTable keys;
    std::unordered_map<NumberKey, std::uint64_t, NumberKeyHash> numbers;
    std::unordered_map<std::string, std::uint64_t> classes;
    ContainerTable containers;
    // Room for one container's signature or references at a time, kept between containers.
    std::vector<std::uint64_t> signature;
    std::vector<std::uint32_t> referenceObjects;
    // The value classes' descriptions, looked up once per archive rather than per container.
    std::optional<std::uint64_t> arrayClass, dictionaryClass;
    bool requiringSecureCoding = false;
    std::optional<std::string> failure;

    State() {
        // Archives of large models share tens of thousands of values; growing the tables from
        // a sensible start saves most of their rehashing.
        strings.reserve(4096);
        append(text("$null"));
    }

    void fail(std::string message) {
        // The first failure is kept, as later ones may merely follow from it.
        if (!failure) failure = std::move(message);
    }

    // A new entry of "$objects" holding the table's object `object`.
    std::uint64_t append(std::uint32_t object) {
        objects.push_back(object);
        return objects.size() - 1;
    }

    // A string object of the table; after failing, some object stands in for it.
    std::uint32_t text(std::string_view value) {
        if (auto object = table.string(value)) return *object;
        fail("a string is not valid UTF-8");
        return 0;
    }

    std::uint32_t key(std::string_view name) {
        if (auto found = keys.find(name); found != keys.end()) return static_cast<std::uint32_t>(found->second);
        const std::uint32_t object = text(name);
        keys.emplace(std::string(name), object);
        return object;
    }

    // The table's UID object referring to the entry `index` of "$objects".
    std::uint32_t uid(std::uint64_t index) {
        if (index >= uids.size()) uids.resize(std::max<std::size_t>(index + 1, 2 * uids.size()), kNone);
        if (uids[index] == kNone) uids[index] = table.uid(index);
        return uids[index];
    }

    // A dictionary of the table whose values are references to entries of "$objects".
    std::uint32_t referenceDictionary(std::span<const std::pair<std::string, std::uint64_t>> entries) {
        std::vector<std::uint32_t> names, values;
        names.reserve(entries.size());
        values.reserve(entries.size());
        for (const auto& [name, index] : entries) {
            names.push_back(key(name));
            values.push_back(uid(index));
        }
        return table.dictionary(names, values);
    }

    // Stores `index` under `name` of the open instance (or of "$top"); a name stored again
    // keeps only its last value.
    void store(std::string_view name, std::uint64_t index) {
        auto& entries = open.empty() ? top : open.back().entries;
        for (auto& entry : entries) {
            if (entry.first == name) {
                entry.second = index;
                return;
            }
        }
        entries.emplace_back(std::string(name), index);
    }

    std::uint64_t shared(TextTable& known, std::string_view key, const auto& makeObject) {
        if (auto found = known.find(key); found != known.end()) return found->second;
        const std::uint64_t index = append(makeObject());
        known.emplace(std::string(key), index);
        return index;
    }

    std::uint64_t string(std::string_view value) {
        return shared(strings, value, [&] { return text(value); });
    }

    std::uint64_t bytes(std::span<const std::uint8_t> value) {
        const std::string_view key(reinterpret_cast<const char*>(value.data()), value.size());
        return shared(this->data, key, [&] { return table.data(value); });
    }

    template <typename MakeObject>
    std::uint64_t number(NumberKey key, MakeObject&& makeObject) {
        auto [it, inserted] = numbers.try_emplace(key, 0);
        if (inserted) it->second = append(makeObject());
        return it->second;
    }

    std::uint64_t classDescription(const std::string& name, const std::vector<std::string>& chain) {
        auto [it, inserted] = classes.try_emplace(name, 0);
        if (!inserted) return it->second;
        std::vector<std::uint32_t> names;
        names.reserve(chain.size());
        for (const auto& link : chain) names.push_back(text(link));
        const std::uint32_t classList = table.array(names);
        const std::uint32_t className = text(name);
        const std::uint32_t keys[] = {key("$classes"), key("$classname")};
        const std::uint32_t values[] = {classList, className};
        it->second = append(table.dictionary(keys, values));
        return it->second;
    }

    std::uint64_t platformClass(std::optional<std::uint64_t>& slot, const char* name) {
        if (!slot) slot = classDescription(name, {name, "NSObject"});
        return *slot;
    }

    // The object of a container whose members are written already: written once for every
    // equal container, after its members.
    template <typename MakeObject>
    std::uint64_t container(std::span<const std::uint64_t> members, MakeObject&& makeObject) {
        return containers.findOrAdd(members, [&] { return append(makeObject(members)); });
    }

    std::uint32_t references(std::span<const std::uint64_t> members) {
        referenceObjects.clear();
        for (const std::uint64_t member : members) referenceObjects.push_back(uid(member));
        return table.array(referenceObjects);
    }

    // NS.objects holds the members in order.
    std::uint64_t array(std::span<const std::uint64_t> signature) {
        return container(signature, [this](std::span<const std::uint64_t> members) {
            const std::uint32_t keys[] = {key("NS.objects"), key("$class")};
            const std::uint32_t values[] = {references(members.subspan(1)), uid(members[0])};
            return table.dictionary(keys, values);
        });
    }

    // The signature is the class, then each key's object, then each value's.
    std::uint64_t dictionary(std::span<const std::uint64_t> signature) {
        return container(signature, [this](std::span<const std::uint64_t> members) {
            const std::size_t count = (members.size() - 1) / 2;
            const std::uint32_t keys[] = {key("NS.keys"), key("NS.objects"), key("$class")};
            const std::uint32_t values[] = {references(members.subspan(1, count)),
                                            references(members.subspan(1 + count, count)), uid(members[0])};
            return table.dictionary(keys, values);
        });
    }

    std::uint64_t value(const plist::Value& value, unsigned depth) {
        if (depth > kMaxDepth) {
            fail("a value is nested too deeply to archive");
            return 0;
        }
        switch (value.kind()) {
            case plist::Kind::String: return string(*value.string());
            case plist::Kind::Data: return bytes(*value.data());
            case plist::Kind::Boolean: {
                const bool flag = *value.boolean();
                return number({plist::Kind::Boolean, flag ? 1u : 0u, false}, [&] { return table.boolean(flag); });
            }
            case plist::Kind::Integer: {
                const plist::Integer integer = *value.integer();
                return number({plist::Kind::Integer, integer.bits, integer.isUnsigned}, [&] { return table.integer(integer); });
            }
            case plist::Kind::Real: {
                const double real = *value.real();
                return number({plist::Kind::Real, std::bit_cast<std::uint64_t>(real), false}, [&] { return table.real(real); });
            }
            case plist::Kind::Date: {
                std::optional<std::uint64_t> dateClass;
                const std::uint64_t cls = platformClass(dateClass, "NSDate");
                const std::uint32_t keys[] = {key("NS.time"), key("$class")};
                const std::uint32_t values[] = {table.real(value.date()->secondsSinceReferenceDate), uid(cls)};
                return append(table.dictionary(keys, values));
            }
            case plist::Kind::Array: {
                const plist::Array& elements = *value.array();
                std::vector<std::uint64_t> signature;
                signature.reserve(elements.size() + 1);
                signature.push_back(platformClass(arrayClass, "NSArray"));
                for (const auto& element : elements) signature.push_back(this->value(element, depth + 1));
                return array(signature);
            }
            case plist::Kind::Dictionary: {
                const plist::Dictionary& entries = *value.dictionary();
                std::vector<std::uint64_t> signature(1 + 2 * entries.size());
                signature[0] = platformClass(dictionaryClass, "NSDictionary");
                std::size_t i = 0;
                for (const auto& [key, element] : entries) {
                    signature[1 + i] = string(key);
                    signature[1 + entries.size() + i] = this->value(element, depth + 1);
                    ++i;
                }
                return dictionary(signature);
            }
            case plist::Kind::Uid: fail("a UID is a reference of the archive itself and cannot be archived as a value"); return 0;
        }
        return 0;
    }

    // The whole archive: "$version", "$archiver", "$top" and "$objects".
    Result<std::vector<std::uint8_t>> finish() {
        const std::uint32_t version = table.integer(plist::Integer::fromSigned(kArchiveVersion));
        const std::uint32_t archiver = text(kArchiverName);
        const std::uint32_t topObject = referenceDictionary(top);
        const std::uint32_t objectList = table.array(objects);
        const std::uint32_t keys[] = {key("$version"), key("$archiver"), key("$top"), key("$objects")};
        const std::uint32_t values[] = {version, archiver, topObject, objectList};
        return table.finish(table.dictionary(keys, values));
    }
};

KeyedArchiver::KeyedArchiver() : state_(std::make_unique<State>()) {}

// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
KeyedArchiver::~KeyedArchiver() = default;

ObjectReference KeyedArchiver::archiveString(std::string_view text) { return {state_->string(text)}; }

ObjectReference KeyedArchiver::archiveInteger(std::int64_t number) {
    const plist::Integer integer = plist::Integer::fromSigned(number);
    return {state_->number({plist::Kind::Integer, integer.bits, false}, [&] { return state_->table.integer(integer); })};
}

ObjectReference KeyedArchiver::archiveBoolean(bool flag) {
    return {state_->number({plist::Kind::Boolean, flag ? 1u : 0u, false}, [&] { return state_->table.boolean(flag); })};
}

ObjectReference KeyedArchiver::archiveData(std::span<const std::uint8_t> bytes) { return {state_->bytes(bytes)}; }

ObjectReference KeyedArchiver::archiveArray(std::span<const ObjectReference> elements) {
    std::vector<std::uint64_t>& signature = state_->signature;
    signature.clear();
    signature.push_back(state_->platformClass(state_->arrayClass, "NSArray"));
    for (const auto& element : elements) signature.push_back(element.index);
    return {state_->array(signature)};
}

ObjectReference KeyedArchiver::archiveDictionary(std::span<const Entry> entries) {
    std::vector<std::uint64_t>& signature = state_->signature;
    signature.assign(1 + 2 * entries.size(), 0);
    signature[0] = state_->platformClass(state_->dictionaryClass, "NSDictionary");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        signature[1 + i] = state_->string(entries[i].first);
        signature[1 + entries.size() + i] = entries[i].second.index;
    }
    return {state_->dictionary(signature)};
}

ObjectReference KeyedArchiver::archiveValue(const plist::Value& value) { return {state_->value(value, 0)}; }

void KeyedArchiver::encodeReference(std::string_view key, ObjectReference reference) {
    state_->store(key, reference.index);
}

void KeyedArchiver::encodeObject(std::string_view key, const plist::Value& value) {
    encodeReference(key, archiveValue(value));
}

void KeyedArchiver::encodeObject(std::string_view key, const ArchivableObject& object) {
    State& state = *state_;
    if (state.requiringSecureCoding && !object.supportsSecureCoding()) {
        state.fail("the class " + std::string(object.className()) + " does not adopt secure coding");
        return;
    }
    const std::uint64_t index = state.append(State::kNone);
    const std::uint64_t cls = state.classDescription(std::string(object.className()), object.classChain());
    state.open.push_back(State::Instance{index, {{"$class", cls}}});
    object.encode(*this);
    const State::Instance instance = std::move(state.open.back());
    state.open.pop_back();
    state.objects[index] = state.referenceDictionary(instance.entries);
    encodeReference(key, {index});
}

Result<std::vector<std::uint8_t>> KeyedArchiver::archivedData(const ArchivableObject& root, bool requiringSecureCoding) {
    KeyedArchiver archiver;
    State& state = *archiver.state_;
    state.requiringSecureCoding = requiringSecureCoding;
    archiver.encodeObject(kRootObjectKey, root);
    auto archive = state.finish();
    if (state.failure) return commonError("Cannot archive " + std::string(root.className()) + ": " + *state.failure);
    return archive;
}

}  // namespace orvane::keyed
