/*
 * Translates reflected values to and from property list trees in which each node is a dictionary
 * with a "type" tag. Encoding visits the stored alternative, either copying with Encoder or moving
 * large payloads with MovingEncoder, and recurses through encodeReflectedValue. File descriptors
 * stay out of the tree: they are collected in OutgoingDescriptors and referred to by index, so
 * decoding needs them in the same order. Decoder reverses this, checking shape, nesting depth and
 * allowed classes, and the first failure ends the whole decode with an error.
 */
#include "platform/wallpaperkit/ReflectedValueCodec.h"

#include <limits>

namespace orvane::platform::wallpaperkit {

namespace {

// Malformed input carries code 1 and a refused class code 2, so a caller can tell the two apart
// without reading the message.
Error wireError(std::string message) { return Error{kWireErrorDomain, 1, std::move(message)}; }
Error refusal(const std::string& className, const AllowedClasses& allowed) {
    return Error{kWireErrorDomain, 2,
                 "value of unexpected class '" + className + "' (allowed classes: " + allowed.joined() + ")"};
}

plist::Value tagged(const char* type) { return plist::Dictionary{{"type", type}}; }

// The usual shape of a node with a single payload. Kinds with several parts, such as sizes and
// errors, put their fields beside "type" instead of under "value".
plist::Value tagged(const char* type, plist::Value value) {
    // Appended rather than listed: an initializer list would copy the value.
    plist::Dictionary out;
    out.reserve(2);
    out.append("type", type);
    out.append("value", std::move(value));
    return out;
}

// The array keeps declaration order, and equal labels can occur more than once, which a dictionary
// keyed by label would not express.
plist::Array encodeProperties(const ReflectedProperties& properties, OutgoingDescriptors& descriptors) {
    plist::Array out;
    out.reserve(properties.size());
    for (const auto& p : properties) {
        plist::Dictionary entry;
        // A missing label is expressed by leaving the key out, so the decoder can tell an
        // unlabelled property from one labelled with empty text.
        if (p.label) entry.append("label", *p.label);
        entry.append("value", encodeReflectedValue(p.value, descriptors));
        out.emplace_back(std::move(entry));
    }
    return out;
}

plist::Array encodeUrls(const std::vector<Url>& urls) {
    plist::Array out;
    out.reserve(urls.size());
    for (const auto& u : urls) out.emplace_back(u.string);
    return out;
}

// Encodes a value that its owner keeps, so payloads are copied. Each overload declares
// plist::Value as its result, even where it builds a dictionary, because std::visit requires one
// return type for all alternatives.
struct Encoder {
    OutgoingDescriptors& descriptors;

    plist::Value operator()(const NullValue&) const { return tagged("null"); }
    plist::Value operator()(bool v) const { return tagged("bool", v); }
    plist::Value operator()(std::uint32_t v) const { return tagged("uint32", static_cast<unsigned long long>(v)); }
    plist::Value operator()(std::int64_t v) const { return tagged("int64", static_cast<long long>(v)); }
    plist::Value operator()(double v) const { return tagged("double", v); }
    plist::Value operator()(const std::string& v) const { return tagged("string", v); }
    plist::Value operator()(const Uuid& v) const { return tagged("uuid", v.upperText()); }
    plist::Value operator()(const Size& v) const {
        return plist::Dictionary{{"type", "size"}, {"width", v.width}, {"height", v.height}};
    }
    plist::Value operator()(const Url& v) const { return tagged("url", v.string); }
    plist::Value operator()(const plist::Data& v) const { return tagged("data", v); }
    plist::Value operator()(const std::vector<Url>& v) const { return tagged("urlList", encodeUrls(v)); }
    // Elements go through the public function, so each gets its own tag and descriptors found in
    // them join the same list.
    plist::Value operator()(const std::vector<ReflectedValue>& v) const {
        plist::Array items;
        items.reserve(v.size());
        for (const auto& item : v) items.push_back(encodeReflectedValue(item, descriptors));
        return tagged("list", std::move(items));
    }
    plist::Value operator()(const plist::Dictionary& v) const { return tagged("dictionary", v); }
    plist::Value operator()(const ErrorValue& v) const {
        plist::Dictionary info;
        for (const auto& [key, text] : v.userInfo) info.append(key, text);
        return plist::Dictionary{{"type", "error"},
                                 {"domain", v.domain},
                                 {"code", static_cast<long long>(v.code)},
                                 {"userInfo", std::move(info)}};
    }
    // The tree holds only a position in the descriptor list. Values that share one descriptor
    // object get the same index, and the descriptor is listed once.
    plist::Value operator()(const SharedDescriptor& v) const {
        return plist::Dictionary{{"type", "descriptor"},
                                 {"index", static_cast<unsigned long long>(descriptors.add(v.descriptor))}};
    }
    plist::Value operator()(const ObjectValue& v) const {
        plist::Dictionary out{
            {"type", "object"}, {"class", v.className}, {"properties", encodeProperties(v.properties, descriptors)}};
        // Written only when present; the decoder then leaves the custom description unset and the
        // text is derived from the properties again.
        if (v.customDescription) out.append("description", *v.customDescription);
        return out;
    }
    plist::Value operator()(const StructureValue& v) const {
        return plist::Dictionary{
            {"type", "struct"}, {"name", v.typeName}, {"properties", encodeProperties(v.properties, descriptors)}};
    }
    // The property array is written even for a plain case, because the decoder refuses a composite
    // without one.
    plist::Value operator()(const EnumCaseValue& v) const {
        return plist::Dictionary{{"type", "enum"},
                                 {"name", v.typeName},
                                 {"case", v.caseName},
                                 {"properties", encodeProperties(v.associatedValues, descriptors)}};
    }
};

// The counterpart for properties given up by their owner: labels and values are moved, which
// leaves the passed elements in a moved-from state. The rvalue passed on selects the moving
// overload of encodeReflectedValue, so moving continues down the tree.
plist::Array encodeProperties(ReflectedProperties&& properties, OutgoingDescriptors& descriptors) {
    plist::Array out;
    out.reserve(properties.size());
    for (auto& p : properties) {
        plist::Dictionary entry;
        if (p.label) entry.append("label", std::move(*p.label));
        entry.append("value", encodeReflectedValue(std::move(p.value), descriptors));
        out.emplace_back(std::move(entry));
    }
    return out;
}

// The encoder of values given up by their owner: the payloads that can be large move.
struct MovingEncoder {
    OutgoingDescriptors& descriptors;

    plist::Value operator()(std::string&& v) const { return tagged("string", std::move(v)); }
    plist::Value operator()(plist::Data&& v) const { return tagged("data", std::move(v)); }
    plist::Value operator()(plist::Dictionary&& v) const { return tagged("dictionary", std::move(v)); }
    plist::Value operator()(std::vector<ReflectedValue>&& v) const {
        plist::Array items;
        items.reserve(v.size());
        for (auto& item : v) items.push_back(encodeReflectedValue(std::move(item), descriptors));
        return tagged("list", std::move(items));
    }
    plist::Value operator()(ObjectValue&& v) const {
        // The small fields can go in the initializer list, but the properties are appended
        // afterwards, since list elements are const and would be copied along with the entire
        // subtree.
        plist::Dictionary out{{"type", "object"}, {"class", std::move(v.className)}};
        out.append("properties", encodeProperties(std::move(v.properties), descriptors));
        if (v.customDescription) out.append("description", std::move(*v.customDescription));
        return out;
    }
    plist::Value operator()(StructureValue&& v) const {
        plist::Dictionary out{{"type", "struct"}, {"name", std::move(v.typeName)}};
        out.append("properties", encodeProperties(std::move(v.properties), descriptors));
        return out;
    }
    plist::Value operator()(EnumCaseValue&& v) const {
        plist::Dictionary out{{"type", "enum"}, {"name", std::move(v.typeName)}, {"case", std::move(v.caseName)}};
        out.append("properties", encodeProperties(std::move(v.associatedValues), descriptors));
        return out;
    }
    // Takes the alternatives without an overload above, such as numbers, sizes and URLs; where
    // both match, the non-template overload wins. Inside, v is an lvalue, so Encoder copies it.
    template <typename T>
    plist::Value operator()(T&& v) const {
        return Encoder{descriptors}(v);
    }
};

// Decodes one tree. decode checks what is common to all nodes, decodeTagged handles the individual
// types, and lists and properties come back to decode with a depth one greater.
class Decoder {
public:
    // With `consume`, the encoded tree belongs to the decoder, which moves its payloads out.
    Decoder(const AllowedClasses& allowed, const IncomingDescriptors& descriptors, bool consume = false)
        : allowed_(allowed), descriptors_(descriptors), consume_(consume) {}

    // `top` is true for the value that arrives at the position itself and for the elements of
    // a top-level list: those cross as objects of their own and must be of an allowed class.
    Result<ReflectedValue> decode(const plist::Value& encoded, std::size_t depth, bool top) {
        // Tested before anything else, so the recursion is bounded whatever the input nests. The
        // limit itself is still accepted: the error begins at one level beyond it.
        if (depth > kMaximumReflectedDepth) return wireError("reflected value nested too deeply");
        const plist::Dictionary* dict = encoded.dictionary();
        if (!dict) return wireError("reflected value is not a dictionary");
        const std::string* type = stringField(*dict, "type");
        if (!type) return wireError("reflected value without a type");
        auto result = decodeTagged(*type, *dict, depth, top);
        if (!result) return result;
        // The general class check comes after decoding because a leaf's class follows from its
        // kind: a top-level int64 needs "NSNumber" to be allowed. Null passes whatever the list
        // says. Objects, structures and lists are also tested earlier, before their contents are
        // decoded.
        if (top && !result->isNull()) {
            const std::string className = result->wireClassName();
            if (!allowed_.contains(className)) return refusal(className, allowed_);
        }
        return result;
    }

private:
    // Gives nullptr both for a missing key and for one that is not text. Optional fields are
    // looked up with field instead, so that a present value of the wrong type is refused and not
    // mistaken for an absent one.
    static const std::string* stringField(const plist::Dictionary& dict, std::string_view key) {
        const plist::Value* v = dict.find(key);
        return v ? v->string() : nullptr;
    }

    static const plist::Value* field(const plist::Dictionary& dict, std::string_view key) { return dict.find(key); }

    // Integers are accepted where a double is expected, so a width stored as the integer 2560
    // decodes to 2560.0.
    static std::optional<double> number(const plist::Value* v) {
        if (!v) return std::nullopt;
        if (const double* d = v->real()) return *d;
        if (const plist::Integer* i = v->integer()) return i->toDouble();
        return std::nullopt;
    }

    Result<ReflectedValue> decodeTagged(const std::string& type, const plist::Dictionary& dict, std::size_t depth,
                                        bool top) {
        // Looked up once for all types and null when absent, which is normal for "null", "size"
        // and the composites; the branches that need it test it first.
        const plist::Value* value = field(dict, "value");
        if (type == "null") return ReflectedValue::null();
        if (type == "bool") {
            if (!value || !value->boolean()) return wireError("bool without a boolean value");
            return ReflectedValue::boolean(*value->boolean());
        }
        if (type == "uint32") {
            const plist::Integer* i = value ? value->integer() : nullptr;
            // The sign is tested separately from the bits, and the range before the narrowing
            // cast: 4294967295 is accepted, while 4294967296 would otherwise wrap to 0.
            if (!i || i->isNegative() || i->bits > std::numeric_limits<std::uint32_t>::max())
                return wireError("uint32 out of range");
            return ReflectedValue::uint32(static_cast<std::uint32_t>(i->bits));
        }
        if (type == "int64") {
            const plist::Integer* i = value ? value->integer() : nullptr;
            // An integer marked unsigned is refused and not reinterpreted through signedValue;
            // error codes get the same test.
            if (!i || i->isUnsigned) return wireError("int64 out of range");
            return ReflectedValue::int64(i->signedValue());
        }
        if (type == "double") {
            auto d = number(value);
            if (!d) return wireError("double without a number");
            return ReflectedValue::real(*d);
        }
        if (type == "string") {
            if (!value || !value->string()) return wireError("string without text");
            return ReflectedValue::string(take(*value->string()));
        }
        if (type == "uuid") {
            // Missing text and text that does not parse both end up as an empty optional, so one
            // error covers them.
            auto uuid = value && value->string() ? Uuid::parse(*value->string()) : std::nullopt;
            if (!uuid) return wireError("malformed UUID");
            return ReflectedValue::uuid(*uuid);
        }
        if (type == "size") {
            auto w = number(field(dict, "width"));
            auto h = number(field(dict, "height"));
            if (!w || !h) return wireError("size without width and height");
            return ReflectedValue::size(*w, *h);
        }
        if (type == "url") {
            if (!value || !value->string()) return wireError("URL without text");
            return ReflectedValue::url(Url{*value->string()});
        }
        if (type == "data") {
            if (!value || !value->data()) return wireError("data without bytes");
            return ReflectedValue::data(take(*value->data()));
        }
        if (type == "urlList") {
            const plist::Array* items = value ? value->array() : nullptr;
            if (!items) return wireError("URL list without an array");
            // The check in decode sees a URL list only as "NSArray", so the class of its elements
            // has to be tested here. An empty list has no elements and skips this test, but decode
            // still asks for "NSArray".
            if (top && !allowed_.contains("NSURL") && !items->empty()) return refusal("NSURL", allowed_);
            std::vector<Url> urls;
            urls.reserve(items->size());
            for (const auto& item : *items) {
                if (!item.string()) return wireError("URL list entry is not text");
                urls.push_back(Url{*item.string()});
            }
            return ReflectedValue::urlList(std::move(urls));
        }
        if (type == "list") {
            const plist::Array* items = value ? value->array() : nullptr;
            if (!items) return wireError("list without an array");
            // A list's elements cross like the list itself when it is at the top.
            if (top && !allowed_.contains("NSArray")) return refusal("NSArray", allowed_);
            std::vector<ReflectedValue> out;
            out.reserve(items->size());
            for (const auto& item : *items) {
                // Passing top on makes each element of a top-level list face the class check
                // itself: with "NSArray" and "NSString" allowed, a list of strings passes and one
                // holding a number is refused. In a nested list top is false, so that check is
                // skipped.
                auto decoded = decode(item, depth + 1, top);
                if (!decoded) return decoded;
                out.push_back(std::move(decoded).value());
            }
            return ReflectedValue::list(std::move(out));
        }
        if (type == "dictionary") {
            if (!value || !value->dictionary()) return wireError("dictionary without a dictionary");
            // The payload is a plain property list, taken whole; its entries are not tagged nodes
            // and do not go through decode.
            return ReflectedValue::dictionary(take(*value->dictionary()));
        }
        if (type == "error") {
            const std::string* domain = stringField(dict, "domain");
            const plist::Value* code = field(dict, "code");
            const plist::Value* info = field(dict, "userInfo");
            if (!domain || !code || !code->integer() || code->integer()->isUnsigned)
                return wireError("error without domain and code");
            ErrorValue error{*domain, code->integer()->signedValue(), {}};
            // User information may be absent and then stays empty, but when present it must be a
            // dictionary whose values are all text. Entries keep the order in which the dictionary
            // yields them.
            if (info) {
                if (!info->dictionary()) return wireError("error information is not a dictionary");
                for (const auto& [key, text] : *info->dictionary()) {
                    if (!text.string()) return wireError("error information entry is not text");
                    error.userInfo.emplace_back(key, *text.string());
                }
            }
            return ReflectedValue::error(std::move(error));
        }
        if (type == "descriptor") {
            const plist::Value* index = field(dict, "index");
            const plist::Integer* i = index ? index->integer() : nullptr;
            // With two descriptors received, index 1 is accepted and 2 is refused. The comparison
            // is made on the full integer before the cast to std::size_t, so a large value cannot
            // be shortened into range.
            if (!i || i->isNegative() || i->bits >= descriptors_.size())
                return wireError("descriptor index without a descriptor");
            return ReflectedValue::descriptor(descriptors_[static_cast<std::size_t>(i->bits)]);
        }
        if (type == "object") {
            const std::string* className = stringField(dict, "class");
            if (!className) return wireError("object without a class");
            // Refuse before decoding the contents, as secure decoding does.
            if (!allowed_.contains(*className)) return refusal(*className, allowed_);
            auto properties = decodeProperties(dict, depth);
            if (!properties) return properties.error();
            std::optional<std::string> description;
            if (const plist::Value* d = field(dict, "description")) {
                if (!d->string()) return wireError("object description is not text");
                description = *d->string();
            }
            return ReflectedValue::object(*className, std::move(properties).value(), std::move(description));
        }
        if (type == "struct" || type == "enum") {
            const std::string* name = stringField(dict, "name");
            if (!name) return wireError(type + " without a type name");
            // A value type cannot cross by itself: only inside an object.
            if (top && !allowed_.contains(*name)) return refusal(*name, allowed_);
            auto properties = decodeProperties(dict, depth);
            if (!properties) return properties.error();
            // Structures and enum cases share the name, the check and the properties; only an enum
            // goes on to need a "case".
            if (type == "struct") return ReflectedValue::structure(*name, std::move(properties).value());
            const std::string* caseName = stringField(dict, "case");
            if (!caseName) return wireError("enum without a case");
            return ReflectedValue::enumCase(*name, *caseName, std::move(properties).value());
        }
        return wireError("unknown reflected type '" + type + "'");
    }

    // An empty array is valid and gives no properties, while a missing or mistyped one is an
    // error. The returned order is that of the array.
    Result<ReflectedProperties> decodeProperties(const plist::Dictionary& dict, std::size_t depth) {
        const plist::Value* list = field(dict, "properties");
        const plist::Array* items = list ? list->array() : nullptr;
        if (!items) return wireError("composite value without properties");
        ReflectedProperties out;
        out.reserve(items->size());
        for (const auto& item : *items) {
            const plist::Dictionary* entry = item.dictionary();
            const plist::Value* value = entry ? entry->find("value") : nullptr;
            if (!value) return wireError("property without a value");
            std::optional<std::string> label;
            if (const plist::Value* l = entry->find("label")) {
                if (!l->string()) return wireError("property label is not text");
                label = *l->string();
            }
            // Properties are never at the top, so a string or number inside an object needs no
            // entry in the allowed list; nested objects are still checked by their own branch.
            auto decoded = decode(*value, depth + 1, false);
            if (!decoded) return decoded.error();
            out.push_back(ReflectedProperty{std::move(label), std::move(decoded).value()});
        }
        return out;
    }

    // A payload of the encoded tree: moved out when the tree is the decoder's, else copied.
    // The tree is const only in the signatures; a consuming decoder was handed it by value.
    template <typename T>
    T take(const T& payload) const {
        if (consume_) return std::move(const_cast<T&>(payload));
        return payload;
    }

    // Both are references, so the allowed classes and descriptors must outlive the decoder; the
    // entry points below meet this by using it as a temporary within one call.
    const AllowedClasses& allowed_;
    const IncomingDescriptors& descriptors_;
    const bool consume_;
};

}  // namespace

// Returns the index under which the descriptor is listed, adding it on first sight. Adding A, B
// and A again gives 0, 1 and 0. Identity is that of the shared object, not of the descriptor
// number, and entries are only appended here, so indices already written into a tree stay valid.
std::size_t OutgoingDescriptors::add(const std::shared_ptr<const FileDescriptor>& descriptor) {
    for (std::size_t i = 0; i < descriptors_.size(); ++i) {
        if (descriptors_[i] == descriptor) return i;
    }
    descriptors_.push_back(descriptor);
    return descriptors_.size() - 1;
}

plist::Value encodeReflectedValue(const ReflectedValue& value, OutgoingDescriptors& descriptors) {
    return std::visit(Encoder{descriptors}, value.storage());
}

// Chosen for rvalues. The storage is passed to the visitor as an rvalue, which lets the &&
// overloads of MovingEncoder bind and take the payloads.
plist::Value encodeReflectedValue(ReflectedValue&& value, OutgoingDescriptors& descriptors) {
    return std::visit(MovingEncoder{descriptors}, std::move(value).takeStorage());
}

// Depth starts at 0 and the root counts as top, so its class must be allowed. The encoded tree is
// left unchanged.
Result<ReflectedValue> decodeReflectedValue(const plist::Value& encoded, const AllowedClasses& allowed,
                                            const IncomingDescriptors& descriptors) {
    return Decoder(allowed, descriptors).decode(encoded, 0, true);
}

// The parameter has a name and so reaches decode as a const lvalue; the consume flag is what tells
// the decoder it may move from the tree. A failed decode may already have emptied some payloads,
// so the caller should not reuse the tree in either case.
Result<ReflectedValue> decodeReflectedValue(plist::Value&& encoded, const AllowedClasses& allowed,
                                            const IncomingDescriptors& descriptors) {
    return Decoder(allowed, descriptors, /*consume=*/true).decode(encoded, 0, true);
}

}  // namespace orvane::platform::wallpaperkit
