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

// Numbers are shared by kind and exact bits, so 1 and 1.0 and true stay distinct objects.
struct NumberKey {
    plist::Kind kind;
    std::uint64_t bits;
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
    plist::Array objects;
    plist::Dictionary top;
    // Indices into `objects` of the objects being encoded, innermost last; keys written while
    // none is open go to "$top".
    std::vector<std::size_t> open;
    std::unordered_map<std::string, std::uint64_t> strings;
    std::unordered_map<std::string, std::uint64_t> data;
    std::unordered_map<NumberKey, std::uint64_t, NumberKeyHash> numbers;
    std::unordered_map<std::string, std::uint64_t> classes;
    bool requiringSecureCoding = false;
    std::optional<std::string> failure;

    void fail(std::string message) {
        if (!failure) failure = std::move(message);
    }

    std::uint64_t append(plist::Value value) {
        objects.push_back(std::move(value));
        return objects.size() - 1;
    }

    // The dictionary that keys are written into now.
    plist::Dictionary& target() { return open.empty() ? top : *objects[open.back()].dictionary(); }

    std::uint64_t string(const std::string& text) {
        auto [it, inserted] = strings.try_emplace(text, 0);
        if (inserted) it->second = append(plist::Value(text));
        return it->second;
    }

    std::uint64_t number(const plist::Value& value, NumberKey key) {
        auto [it, inserted] = numbers.try_emplace(key, 0);
        if (inserted) it->second = append(value);
        return it->second;
    }

    std::uint64_t classDescription(const std::string& name, const std::vector<std::string>& chain) {
        auto [it, inserted] = classes.try_emplace(name, 0);
        if (!inserted) return it->second;
        plist::Array names;
        names.reserve(chain.size());
        for (const auto& link : chain) names.emplace_back(link);
        it->second = append(plist::Dictionary{{"$classes", std::move(names)}, {"$classname", name}});
        return it->second;
    }

    std::uint64_t platformClass(const char* name) { return classDescription(name, {name, "NSObject"}); }

    std::uint64_t value(const plist::Value& value, unsigned depth) {
        if (depth > kMaxDepth) {
            fail("a value is nested too deeply to archive");
            return 0;
        }
        switch (value.kind()) {
            case plist::Kind::String: return string(*value.string());
            case plist::Kind::Data: {
                const plist::Data& bytes = *value.data();
                auto [it, inserted] = data.try_emplace(std::string(bytes.begin(), bytes.end()), 0);
                if (inserted) it->second = append(value);
                return it->second;
            }
            case plist::Kind::Boolean: return number(value, {plist::Kind::Boolean, *value.boolean() ? 1u : 0u, false});
            case plist::Kind::Integer:
                return number(value, {plist::Kind::Integer, value.integer()->bits, value.integer()->isUnsigned});
            case plist::Kind::Real:
                return number(value, {plist::Kind::Real, std::bit_cast<std::uint64_t>(*value.real()), false});
            case plist::Kind::Date: {
                const std::uint64_t cls = platformClass("NSDate");
                return append(plist::Dictionary{{"NS.time", value.date()->secondsSinceReferenceDate},
                                                {"$class", plist::Uid{cls}}});
            }
            case plist::Kind::Array: {
                // The container takes its place before its elements, as the platform's archiver numbers them.
                const std::uint64_t index = append(plist::Value());
                plist::Array references;
                references.reserve(value.array()->size());
                for (const auto& element : *value.array()) references.emplace_back(plist::Uid{this->value(element, depth + 1)});
                const std::uint64_t cls = platformClass("NSArray");
                plist::Dictionary object;
                object.reserve(2);
                object.append("NS.objects", std::move(references));
                object.append("$class", plist::Uid{cls});
                objects[index] = std::move(object);
                return index;
            }
            case plist::Kind::Dictionary: {
                const std::uint64_t index = append(plist::Value());
                const plist::Dictionary& entries = *value.dictionary();
                plist::Array keys;
                plist::Array values;
                keys.reserve(entries.size());
                values.reserve(entries.size());
                for (const auto& [key, element] : entries) {
                    keys.emplace_back(plist::Uid{string(key)});
                    values.emplace_back(plist::Uid{this->value(element, depth + 1)});
                }
                const std::uint64_t cls = platformClass("NSDictionary");
                plist::Dictionary object;
                object.reserve(3);
                object.append("NS.keys", std::move(keys));
                object.append("NS.objects", std::move(values));
                object.append("$class", plist::Uid{cls});
                objects[index] = std::move(object);
                return index;
            }
            case plist::Kind::Uid: fail("a UID is a reference of the archive itself and cannot be archived as a value"); return 0;
        }
        return 0;
    }
};

KeyedArchiver::KeyedArchiver() : state_(std::make_unique<State>()) { state_->objects.emplace_back("$null"); }

KeyedArchiver::~KeyedArchiver() = default;

void KeyedArchiver::encodeObject(std::string_view key, const plist::Value& value) {
    const std::uint64_t reference = state_->value(value, 0);
    state_->target().set(std::string(key), plist::Uid{reference});
}

void KeyedArchiver::encodeObject(std::string_view key, const ArchivableObject& object) {
    State& state = *state_;
    if (state.requiringSecureCoding && !object.supportsSecureCoding()) {
        state.fail("the class " + std::string(object.className()) + " does not adopt secure coding");
        return;
    }
    const std::uint64_t index = state.append(plist::Dictionary{});
    const std::uint64_t cls = state.classDescription(std::string(object.className()), object.classChain());
    state.objects[index].dictionary()->append("$class", plist::Uid{cls});
    state.open.push_back(index);
    object.encode(*this);
    state.open.pop_back();
    state.target().set(std::string(key), plist::Uid{index});
}

Result<std::vector<std::uint8_t>> KeyedArchiver::archivedData(const ArchivableObject& root, bool requiringSecureCoding) {
    KeyedArchiver archiver;
    State& state = *archiver.state_;
    state.requiringSecureCoding = requiringSecureCoding;
    archiver.encodeObject(kRootObjectKey, root);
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
