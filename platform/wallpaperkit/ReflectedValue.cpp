/*
 * Renders reflected value trees as debug text, compares them, walks their stored properties and
 * names the class a value crosses the connection as. Text is built by appending to one string:
 * description passes it to appendValue, which dispatches on the stored alternative through
 * DescriptionWriter. Composites call back into appendValue for their children, while property list
 * payloads recurse through appendPlist. The walk has a single implementation,
 * forEachStoredProperty, and storedProperties is a copying wrapper over it. The functions keep no
 * state between calls.
 */
#include "platform/wallpaperkit/ReflectedValue.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/FileUrl.h"

namespace orvane::platform::wallpaperkit {

namespace {

// Prints the shortest digits that read back as the same double, whatever the locale. NaN and
// infinity leave early, so the suffix test further down sees finite numbers: 2560 converts to
// "2560" and gains ".0", 0.5 already has its point, and 100000 converts to "1e+05" and is left
// alone because of the exponent.
void appendDouble(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // Whole numbers keep a ".0" so a size reads (2560.0, 1440.0).
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    out += text;
}

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    // Bytes are read as unsigned so that UTF-8 bytes from 0x80 up are not negative; as signed
    // characters they would pass the "below 0x20" test and be escaped instead of copied through.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            // The view carries its length, so a zero byte inside the text reaches this case and
            // does not end the loop.
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escape[16];
                    std::snprintf(escape, sizeof escape, "\\u{%x}", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Declared ahead because dictionaries and arrays can nest in each other to any depth.
void appendPlist(std::string& out, const plist::Value& value);

void appendPlistDictionary(std::string& out, const plist::Dictionary& dictionary) {
    // The colon keeps an empty dictionary apart from an empty array, which prints as "[]".
    if (dictionary.empty()) {
        out += "[:]";
        return;
    }
    out += '[';
    bool first = true;
    for (const auto& [key, item] : dictionary) {
        if (!first) out += ", ";
        first = false;
        appendQuoted(out, key);
        out += ": ";
        appendPlist(out, item);
    }
    out += ']';
}

void appendPlist(std::string& out, const plist::Value& value) {
    switch (value.kind()) {
        case plist::Kind::Boolean:
            out += *value.boolean() ? "true" : "false";
            break;
        case plist::Kind::Integer: {
            const auto& i = *value.integer();
            // The flag decides how the same 64 bits are read; taking the signed reading throughout
            // would print large unsigned numbers as negative.
            out += i.isUnsigned ? std::to_string(i.bits) : std::to_string(i.signedValue());
            break;
        }
        case plist::Kind::Real:
            appendDouble(out, *value.real());
            break;
        // A date prints as its bare number of seconds, with nothing in the text to tell it from a
        // real.
        case plist::Kind::Date:
            appendDouble(out, value.date()->secondsSinceReferenceDate);
            break;
        // Only the length is shown, so a large payload does not flood the text; two different
        // payloads of equal size therefore read the same.
        case plist::Kind::Data:
            out += std::to_string(value.data()->size()) + " bytes";
            break;
        case plist::Kind::String:
            appendQuoted(out, *value.string());
            break;
        case plist::Kind::Array: {
            out += '[';
            bool first = true;
            for (const auto& item : *value.array()) {
                if (!first) out += ", ";
                first = false;
                appendPlist(out, item);
            }
            out += ']';
            break;
        }
        case plist::Kind::Dictionary:
            appendPlistDictionary(out, *value.dictionary());
            break;
        case plist::Kind::Uid:
            out += "CFKeyedArchiverUID(" + std::to_string(value.uid()->value) + ")";
            break;
    }
}

void appendValue(std::string& out, const ReflectedValue& value);

// Writes the parenthesised list shared by objects, structures and enum cases. Labels are written
// bare, without quotes, and an unlabelled property contributes its value alone, as in (width: 2.0,
// true). An empty list still gives "()".
void appendProperties(std::string& out, const ReflectedProperties& properties) {
    out += '(';
    bool first = true;
    for (const auto& p : properties) {
        if (!first) out += ", ";
        first = false;
        if (p.label) {
            out += *p.label;
            out += ": ";
        }
        appendValue(out, p.value);
    }
    out += ')';
}

// The visitor behind appendValue. std::visit needs a callable for every alternative of the
// storage, so a new alternative needs an overload here as well as in the codec's Encoder.
struct DescriptionWriter {
    std::string& out;
    void operator()(const NullValue&) const { out += "nil"; }
    void operator()(bool v) const { out += v ? "true" : "false"; }
    void operator()(std::uint32_t v) const { out += std::to_string(v); }
    void operator()(std::int64_t v) const { out += std::to_string(v); }
    void operator()(double v) const { appendDouble(out, v); }
    void operator()(const std::string& v) const { appendQuoted(out, v); }
    void operator()(const Uuid& v) const { out += v.upperText(); }
    void operator()(const Size& v) const {
        out += '(';
        appendDouble(out, v.width);
        out += ", ";
        appendDouble(out, v.height);
        out += ')';
    }
    void operator()(const Url& v) const { out += v.string; }
    void operator()(const plist::Data& v) const { out += std::to_string(v.size()) + " bytes"; }
    void operator()(const std::vector<Url>& v) const {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            out += v[i].string;
        }
        out += ']';
    }
    void operator()(const std::vector<ReflectedValue>& v) const {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            appendValue(out, v[i]);
        }
        out += ']';
    }
    void operator()(const plist::Dictionary& v) const { appendPlistDictionary(out, v); }
    // Only the localized description is taken from the user information, and the first entry with
    // that key wins: domain D, code 2 and text "no" give: Error Domain=D Code=2 "no". Without such
    // an entry the text ends in a quoted (null).
    void operator()(const ErrorValue& v) const {
        out += "Error Domain=" + v.domain + " Code=" + std::to_string(v.code) + " ";
        for (const auto& [key, text] : v.userInfo) {
            if (key == "NSLocalizedDescription") {
                appendQuoted(out, text);
                return;
            }
        }
        out += "\"(null)\"";
    }
    void operator()(const SharedDescriptor& v) const {
        // The number printed is the one the descriptor has in this process; a value holding no
        // descriptor prints -1.
        out += "<descriptor " + std::to_string(v.descriptor ? v.descriptor->get() : -1) + ">";
    }
    void operator()(const ObjectValue& v) const {
        // A custom description replaces the whole text, class name included, so the properties do
        // not appear.
        if (v.customDescription) {
            out += *v.customDescription;
            return;
        }
        out += v.className;
        appendProperties(out, v.properties);
    }
    void operator()(const StructureValue& v) const {
        out += v.typeName;
        appendProperties(out, v.properties);
    }
    // The type name is left out, and a plain case has no parentheses: "fill" alone, but "fill(3)"
    // with one unlabelled value.
    void operator()(const EnumCaseValue& v) const {
        out += v.caseName;
        if (!v.associatedValues.empty()) appendProperties(out, v.associatedValues);
    }
};

void appendValue(std::string& out, const ReflectedValue& value) { std::visit(DescriptionWriter{out}, value.storage()); }

}  // namespace

// These names are the same words the codec writes as its "type" tags, including "struct" and
// "enum" for the last two kinds. The switch has no default; the final return serves a number cast
// to the enumeration that matches no enumerator.
std::string_view reflectedKindName(ReflectedKind kind) {
    switch (kind) {
        case ReflectedKind::Null:
            return "null";
        case ReflectedKind::Bool:
            return "bool";
        case ReflectedKind::UInt32:
            return "uint32";
        case ReflectedKind::Int64:
            return "int64";
        case ReflectedKind::Double:
            return "double";
        case ReflectedKind::String:
            return "string";
        case ReflectedKind::Uuid:
            return "uuid";
        case ReflectedKind::Size:
            return "size";
        case ReflectedKind::Url:
            return "url";
        case ReflectedKind::Data:
            return "data";
        case ReflectedKind::UrlList:
            return "urlList";
        case ReflectedKind::List:
            return "list";
        case ReflectedKind::Dictionary:
            return "dictionary";
        case ReflectedKind::Error:
            return "error";
        case ReflectedKind::Descriptor:
            return "descriptor";
        case ReflectedKind::Object:
            return "object";
        case ReflectedKind::Structure:
            return "struct";
        case ReflectedKind::EnumCase:
            return "enum";
    }
    return "unknown";
}

Url Url::fileUrl(std::string_view path) { return Url{fileURLString(std::filesystem::path(path))}; }

std::optional<std::string> Url::filePath() const {
    auto path = filePathFromURL(string);
    if (!path) return std::nullopt;
    return path->string();
}

// The comparison includes the custom description, so two objects with equal class and properties
// still differ when only one of them has such a text. Properties compare in order, labels
// included.
bool operator==(const ObjectValue& a, const ObjectValue& b) {
    return a.className == b.className && a.properties == b.properties && a.customDescription == b.customDescription;
}
bool operator==(const StructureValue& a, const StructureValue& b) {
    return a.typeName == b.typeName && a.properties == b.properties;
}
bool operator==(const EnumCaseValue& a, const EnumCaseValue& b) {
    return a.typeName == b.typeName && a.caseName == b.caseName && a.associatedValues == b.associatedValues;
}

// The overload the two shorter ones end in. An absent custom description means the text is derived
// from the properties, which is not the same as an empty one: that would print nothing.
ReflectedValue ReflectedValue::object(std::string className, ReflectedProperties properties,
                                      std::optional<std::string> customDescription) {
    return make<ObjectValue>(ObjectValue{std::move(className), std::move(properties), std::move(customDescription)});
}

ReflectedValue ReflectedValue::object(std::string className) { return object(std::move(className), {}, std::nullopt); }

ReflectedValue ReflectedValue::object(std::string className, ReflectedProperties properties) {
    return object(std::move(className), std::move(properties), std::nullopt);
}

ReflectedValue ReflectedValue::structure(std::string typeName) { return structure(std::move(typeName), {}); }

ReflectedValue ReflectedValue::enumCase(std::string typeName, std::string caseName) {
    return enumCase(std::move(typeName), std::move(caseName), {});
}

ReflectedValue ReflectedValue::structure(std::string typeName, ReflectedProperties properties) {
    return make<StructureValue>(StructureValue{std::move(typeName), std::move(properties)});
}

ReflectedValue ReflectedValue::enumCase(std::string typeName, std::string caseName,
                                        ReflectedProperties associatedValues) {
    return make<EnumCaseValue>(EnumCaseValue{std::move(typeName), std::move(caseName), std::move(associatedValues)});
}

// Objects and structures hand out references into this value, so no property is copied. The result
// is false only when the visitor itself answered false; having nothing to visit counts as
// completed.
bool ReflectedValue::forEachStoredProperty(const PropertyVisitor& visit) const {
    const ReflectedProperties* fields = nullptr;
    // The storage holds one alternative at a time, so at most one of these two tests sets the
    // pointer.
    if (const auto* o = asObject()) fields = &o->properties;
    if (const auto* s = asStructure()) fields = &s->properties;
    if (fields) {
        for (const auto& p : *fields) {
            if (!visit(p.label, p.value)) return false;
        }
        return true;
    }
    if (const auto* e = asEnumCase()) {
        if (e->associatedValues.empty()) return true;
        // An enum case shows up as one property named after the case. A lone associated value is
        // passed as it is and its own label is dropped; with values a: 1 and b: 2, case "fill"
        // becomes fill: (a: 1, b: 2).
        const std::optional<std::string> label = e->caseName;
        if (e->associatedValues.size() == 1) return visit(label, e->associatedValues.front().value);
        // The structure is a temporary built from a copy of the values and ends with the call, so
        // a visitor must copy what it wants to keep.
        return visit(label, structure("", e->associatedValues));
    }
    return true;
}

// The visitor never stops the walk, so the result is complete and the returned flag can be
// ignored.
ReflectedProperties ReflectedValue::storedProperties() const {
    ReflectedProperties out;
    forEachStoredProperty([&](const std::optional<std::string>& label, const ReflectedValue& value) {
        out.push_back(ReflectedProperty{label, value});
        return true;
    });
    return out;
}

// The decoder tests this name against the allowed classes, so changing a name here changes what a
// receiver accepts. The dereferences below rely on kind(), which is the variant index: the
// enumerators must stay in the order of the storage alternatives.
std::string ReflectedValue::wireClassName() const {
    switch (kind()) {
        case ReflectedKind::Null:
            return "nil";
        // All four kinds share one class, so an allowed list that admits one of them at the top
        // admits the others too.
        case ReflectedKind::Bool:
        case ReflectedKind::UInt32:
        case ReflectedKind::Int64:
        case ReflectedKind::Double:
            return "NSNumber";
        case ReflectedKind::String:
            return "NSString";
        case ReflectedKind::Uuid:
            return "NSUUID";
        case ReflectedKind::Size:
            return "NSValue";
        case ReflectedKind::Url:
            return "NSURL";
        case ReflectedKind::Data:
            return "NSData";
        case ReflectedKind::UrlList:
        case ReflectedKind::List:
            return "NSArray";
        case ReflectedKind::Dictionary:
            return "NSDictionary";
        case ReflectedKind::Error:
            return "NSError";
        case ReflectedKind::Descriptor:
            return "NSFileHandle";
        case ReflectedKind::Object:
            return asObject()->className;
        case ReflectedKind::Structure:
            return asStructure()->typeName;
        case ReflectedKind::EnumCase:
            return asEnumCase()->typeName;
    }
    return "";
}

std::string ReflectedValue::description() const {
    std::string out;
    appendValue(out, *this);
    return out;
}

}  // namespace orvane::platform::wallpaperkit
