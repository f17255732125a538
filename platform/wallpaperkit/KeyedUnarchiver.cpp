#include "platform/wallpaperkit/KeyedUnarchiver.h"

#include <algorithm>
#include <cstdint>

#include "common/BinaryPlist.h"
#include "platform/wallpaperkit/HostCodingClasses.h"

namespace orvane::platform::wallpaperkit {

namespace {

// Values nested deeper than this are refused; the recursion stays far from the stack's end.
constexpr unsigned kMaxDepth = 512;
constexpr std::uint64_t kValueBudgetBase = 1u << 22;

Error archiveError(std::string message) { return Error{kKeyedArchiveErrorDomain, 1, std::move(message)}; }

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Result<KeyedUnarchiver> KeyedUnarchiver::forReadingFromData(std::span<const std::uint8_t> bytes) {
    auto archive = plist::readBinary(bytes);
    if (!archive) return archiveError("The data is not a keyed archive: " + archive.error().message);
    const plist::Dictionary* root = archive->dictionary();
    const plist::Value* archiver = root ? root->find("$archiver") : nullptr;
    if (!archiver || !archiver->string() || *archiver->string() != "NSKeyedArchiver")
        return archiveError("The data is not a keyed archive: it names no NSKeyedArchiver");
    const plist::Value* objects = root->find("$objects");
    const plist::Value* top = root->find("$top");
    if (!objects || !objects->array() || objects->array()->empty() || !top || !top->dictionary())
        return archiveError("The keyed archive has no objects or no top level");
    return KeyedUnarchiver(std::move(archive).value());
}

KeyedUnarchiver::KeyedUnarchiver(plist::Value archive)
    : archive_(std::move(archive)),
      objects_(archive_.dictionary()->find("$objects")->array()),
      top_(archive_.dictionary()->find("$top")->dictionary()) {}

void KeyedUnarchiver::setClass(const HostClass& hostClass, std::string_view archivedClassName) {
    classMap_.insert_or_assign(std::string(archivedClassName), hostClass);
}

void KeyedUnarchiver::failWithError(Error error) {
    if (!error_) error_ = std::move(error);
    if (policy_ == DecodingFailurePolicy::raiseException) throw DecodingFailure(error_->message);
}

std::optional<DecodedObject> KeyedUnarchiver::fail(std::string message) {
    failWithError(archiveError(std::move(message)));
    return std::nullopt;
}

std::optional<DecodedObject> KeyedUnarchiver::decodeObject(std::string_view key) {
    if (finished_) return fail("Decoding has finished; nothing more can be decoded");
    if (requiresSecureCoding_)
        return fail("The unarchiver requires secure coding, so the object for key '" + std::string(key) +
                    "' must be decoded with the classes it may be of");
    const plist::Dictionary& container = decoding_.empty() ? top() : *objects()[decoding_.back()].dictionary();
    const plist::Value* reference = container.find(key);
    if (!reference) return std::nullopt;
    return decodeReference(*reference, key);
}

std::optional<std::string> KeyedUnarchiver::classNameOf(const plist::Dictionary& instance) {
    const plist::Value* cls = instance.find("$class");
    const plist::Array& all = objects();
    const plist::Dictionary* description = nullptr;
    if (cls && cls->uid() && cls->uid()->value < all.size()) description = all[cls->uid()->value].dictionary();
    const plist::Value* name = description ? description->find("$classname") : nullptr;
    if (!name || !name->string()) {
        fail("The keyed archive holds an object whose class description is malformed");
        return std::nullopt;
    }
    auto mapped = classMap_.find(*name->string());
    if (mapped != classMap_.end()) return std::string(mapped->second.name());
    return *name->string();
}

std::optional<DecodedObject> KeyedUnarchiver::decodeReference(const plist::Value& reference, std::string_view key) {
    const plist::Uid* uid = reference.uid();
    if (!uid || uid->value >= objects().size())
        return fail("The keyed archive's entry for key '" + std::string(key) + "' is no object reference");
    const std::uint64_t index = uid->value;
    if (index == 0) return std::nullopt;  // "$null"

    const plist::Dictionary* instance = objects()[index].dictionary();
    if (instance && instance->contains("$class")) {
        auto className = classNameOf(*instance);
        if (!className) return std::nullopt;
        if (const HostClassDecoder decoder = hostClassDecoder(*className)) {
            if (std::find(decoding_.begin(), decoding_.end(), index) != decoding_.end())
                return fail("The keyed archive's object of class " + *className + " contains itself");
            decoding_.push_back(index);
            std::shared_ptr<DecodedHostObject> object;
            try {
                object = decoder(*this);
            } catch (...) {
                decoding_.pop_back();
                throw;
            }
            decoding_.pop_back();
            if (!object) return std::nullopt;
            return DecodedObject(std::move(object));
        }
    }
    budget_ = kValueBudgetBase + objects().size() * 16;
    auto value = plainValue(index, 0);
    if (!value) return fail("Cannot decode the object for key '" + std::string(key) + "': " + value.error().message);
    return DecodedObject(std::move(value).value());
}

std::uint32_t KeyedUnarchiver::takeUse(std::uint64_t index) {
    if (referenceCounts_.empty()) {
        // One pass over every reference of the archive, done once: values referenced from more
        // than one place are decoded once, copied for each use but the last, and handed over
        // at the last.
        const plist::Array& all = objects();
        referenceCounts_.assign(all.size(), 0);
        const auto count = [&](const plist::Value& value) {
            if (const plist::Uid* uid = value.uid(); uid && uid->value < all.size() && referenceCounts_[uid->value] < UINT32_MAX)
                ++referenceCounts_[uid->value];
        };
        for (const auto& object : all) {
            const plist::Dictionary* fields = object.dictionary();
            if (!fields) continue;
            for (const auto& [key, value] : *fields) {
                if (key == "$class") continue;
                count(value);
                if (const plist::Array* list = value.array())
                    for (const auto& element : *list) count(element);
            }
        }
    }
    if (index >= referenceCounts_.size() || referenceCounts_[index] == 0) return 0;
    return --referenceCounts_[index];
}

std::optional<KeyedUnarchiver::ValueClass> KeyedUnarchiver::valueClassOf(const plist::Dictionary& instance) {
    const plist::Value* cls = instance.find("$class");
    const std::uint64_t description = cls && cls->uid() ? cls->uid()->value : 0;
    if (classKinds_.empty()) classKinds_.assign(objects().size(), ValueClass::unknown);
    if (description > 0 && description < classKinds_.size() && classKinds_[description] != ValueClass::unknown)
        return classKinds_[description];
    auto className = classNameOf(instance);
    if (!className) return std::nullopt;
    ValueClass kind = ValueClass::other;
    if (isOneOf(*className, {"NSArray", "NSMutableArray"})) kind = ValueClass::array;
    if (isOneOf(*className, {"NSDictionary", "NSMutableDictionary"})) kind = ValueClass::dictionary;
    if (isOneOf(*className, {"NSDate"})) kind = ValueClass::date;
    if (isOneOf(*className, {"NSString", "NSMutableString"})) kind = ValueClass::string;
    if (isOneOf(*className, {"NSData", "NSMutableData"})) kind = ValueClass::data;
    classKinds_[description] = kind;
    return kind;
}

Result<plist::Value> KeyedUnarchiver::plainValue(std::uint64_t index, unsigned depth) {
    const plist::Array& all = objects();
    if (index >= all.size()) return archiveError("a reference points past the archive's objects");
    if (depth > kMaxDepth) return archiveError("values are nested too deeply");
    // Shared objects are expanded into copies, so the work is bounded by a budget.
    if (budget_ == 0) return archiveError("the values expand beyond any plausible size");
    --budget_;
    const plist::Value& object = all[index];
    const plist::Dictionary* instance = object.dictionary();
    if (!instance || !instance->contains("$class")) {
        if (index == 0 || instance || object.array() || object.uid())
            return archiveError("a null or a bare container stands where a value belongs");
        return object;
    }
    if (auto decoded = decodedValues_.find(index); decoded != decodedValues_.end()) {
        if (decoded->second.cost > budget_) return archiveError("the values expand beyond any plausible size");
        budget_ -= decoded->second.cost;
        if (takeUse(index) > 0) return decoded->second.value;
        plist::Value last = std::move(decoded->second.value);
        decodedValues_.erase(decoded);
        return last;
    }
    const std::uint64_t budgetBefore = budget_;
    auto kind = valueClassOf(*instance);
    if (!kind) return *error_;
    auto value = decodeInstance(*instance, *kind, depth);
    if (value && takeUse(index) > 0) decodedValues_.emplace(index, DecodedValue{*value, budgetBefore - budget_});
    return value;
}

Result<plist::Value> KeyedUnarchiver::decodeInstance(const plist::Dictionary& instance, ValueClass kind,
                                                     unsigned depth) {
    const auto references = [&](std::string_view field) -> const plist::Array* {
        const plist::Value* list = instance.find(field);
        return list ? list->array() : nullptr;
    };
    const auto element = [&](const plist::Value& reference) -> Result<plist::Value> {
        if (!reference.uid()) return archiveError("a container element is no object reference");
        return plainValue(reference.uid()->value, depth + 1);
    };

    switch (kind) {
        case ValueClass::array: {
            const plist::Array* members = references("NS.objects");
            if (!members) return archiveError("an array has no NS.objects");
            plist::Array out;
            out.reserve(members->size());
            for (const auto& member : *members) {
                auto decoded = element(member);
                if (!decoded) return decoded.error();
                out.push_back(std::move(decoded).value());
            }
            return plist::Value(std::move(out));
        }
        case ValueClass::dictionary: {
            const plist::Array* keys = references("NS.keys");
            const plist::Array* values = references("NS.objects");
            if (!keys || !values || keys->size() != values->size())
                return archiveError("a dictionary's NS.keys and NS.objects do not pair up");
            plist::Dictionary out;
            out.reserve(keys->size());
            for (std::size_t i = 0; i < keys->size(); ++i) {
                auto key = element((*keys)[i]);
                if (!key) return key.error();
                if (!key->string()) return archiveError("a dictionary key is not a string");
                auto value = element((*values)[i]);
                if (!value) return value.error();
                out.set(std::move(std::get<std::string>(key->storage())), std::move(value).value());
            }
            return plist::Value(std::move(out));
        }
        case ValueClass::date: {
            const plist::Value* time = instance.find("NS.time");
            if (!time || !time->isNumber()) return archiveError("a date has no NS.time");
            const double seconds = time->real() ? *time->real() : time->integer()->toDouble();
            return plist::Value(plist::Date{seconds});
        }
        case ValueClass::string: {
            const plist::Value* text = instance.find("NS.string");
            if (!text || !text->string()) return archiveError("a string object has no NS.string");
            return *text;
        }
        case ValueClass::data: {
            const plist::Value* bytes = instance.find("NS.data");
            if (!bytes || !bytes->data()) return archiveError("a data object has no NS.data");
            return *bytes;
        }
        case ValueClass::unknown:
        case ValueClass::other: break;
    }
    const auto className = classNameOf(instance);
    return archiveError("an object of class " + className.value_or("?") +
                        " cannot be decoded here: the class is unknown or does not adopt coding");
}

}  // namespace orvane::platform::wallpaperkit
