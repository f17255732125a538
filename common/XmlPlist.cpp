/*
 * Turns an XML property list into a value tree in one pass over expat's callbacks. A start tag
 * pushes a frame for a container or begins collecting text for a leaf; the end tag pops the frame
 * or converts the text, and hands the finished value to the container around it, until the last
 * one becomes the root. The scalar parsers ahead of the reader work on the collected text and
 * report bad input through their result. The first fault is recorded and stops expat, and the read
 * returns it with the line reached.
 */
#include "common/XmlPlist.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <locale.h>

#include "common/BinaryPlist.h"
#include "common/BinaryPlistFormat.h"
#include "common/ReferenceTime.h"

namespace orvane::plist {

namespace {

// The binary format's bound, so that what one format accepts the other's writer and every
// recursive walk over the tree can take.
constexpr unsigned kMaxDepth = binary::kMaxDepth;

// Dictionaries up to this size are checked for a repeated key by looking through them; larger
// ones (the store's spaces) keep a set of their keys.
constexpr std::size_t kLinearKeyCheck = 16;

constexpr std::string_view kXmlSpace = " \t\r\n";

// The result is a view into the argument, so it must not outlive the argument's characters.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kXmlSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kXmlSpace) - first + 1);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Overflow is kept apart from bad syntax so that endLeaf can word its message for each.
enum class NumberFault { None, Malformed, OutOfRange };

// Decimal or "0x" hexadecimal with an optional sign: signed 64-bit, or unsigned 64-bit above
// INT64_MAX.
NumberFault parseInteger(std::string_view text, Integer& out) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // The size test leaves a bare "0x" to base 10, where parsing stops at the x and the text is
    // malformed. The sign is already off, so "-0x10" gives -16.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars would take a second sign for a signed type; the magnitude is unsigned.
    if (text.empty() || text.front() == '+' || text.front() == '-') return NumberFault::Malformed;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error == std::errc::result_out_of_range) return NumberFault::OutOfRange;
    // from_chars stops at the first character it cannot use and still reports success, so "12a"
    // would pass as 12 without the comparison of end.
    if (error != std::errc() || end != text.data() + text.size()) return NumberFault::Malformed;
    if (!negative) {
        out = Integer::fromUnsigned(magnitude);
        return NumberFault::None;
    }
    // 2^63 is the magnitude of INT64_MIN and has no positive int64_t, so negating it after the
    // cast would overflow; it gets its own branch. "-9223372036854775808" is accepted, and one
    // further down is out of range.
    constexpr std::uint64_t smallest = std::uint64_t{1} << 63;
    if (magnitude > smallest) return NumberFault::OutOfRange;
    out = Integer::fromSigned(magnitude == smallest ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(magnitude));
    return NumberFault::None;
}

// strtod in the C locale, whatever the process's locale says about the decimal point.
double parseDecimal(const std::string& text) {
    // Created on first use and kept for the life of the process. In a locale with a decimal comma,
    // plain strtod would read "2.5" as 2.
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return ::strtod_l(text.c_str(), nullptr, c);
}

// A decimal real ("1", "-2.5", ".5", "1e-3"), or "nan", "inf" or "infinity" in any case, with
// an optional sign. Values beyond the double range become infinity or zero, as the system's
// readers have it.
std::optional<double> parseReal(std::string_view text) {
    text = trimmed(text);
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    std::string lower(body);
    // Lowers ASCII letters by hand, so the process's locale has no say in which words match.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    // copysign puts the sign into the NaN itself, so "-nan" and "nan" differ in their bits
    // although neither equals anything.
    if (lower == "nan") return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
    if (lower == "inf" || lower == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;

    // The form is checked by hand because strtod accepts more than is allowed here, such as
    // "0x1p3", and quietly stops at trailing characters. digits counts both sides of the point, so
    // "5." and ".5" pass and "." does not.
    std::size_t i = 0;
    const std::size_t n = body.size();
    std::size_t digits = 0;
    while (i < n && isDigit(body[i])) ++i, ++digits;
    if (i < n && body[i] == '.') {
        ++i;
        while (i < n && isDigit(body[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < n && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < n && (body[i] == '+' || body[i] == '-')) ++i;
        const std::size_t exponentStart = i;
        while (i < n && isDigit(body[i])) ++i;
        // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused, where
        // strtod would read both as 1.
        if (i == exponentStart) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    return parseDecimal(std::string(text));
}

// "YYYY-MM-DDTHH:MM:SSZ" in UTC: whole seconds, a year of one to nine digits with an optional
// minus sign (proleptic Gregorian, year 0 is 1 BC). The seconds since 2001 are an integer well
// inside the range a double holds exactly.
std::optional<double> parseDate(std::string_view text) {
    text = trimmed(text);
    std::size_t i = 0;
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) ++i;
    std::int64_t year = 0;
    const std::size_t yearStart = i;
    while (i < text.size() && isDigit(text[i]) && i - yearStart < 9) year = year * 10 + (text[i++] - '0');
    if (i == yearStart) return std::nullopt;
    if (negative) year = -year;

    // Takes one separator and exactly two digits, and moves i only when all three characters fit:
    // "-07" stores 7 and advances i by 3.
    auto twoDigits = [&](char before, int& out) {
        if (i + 3 > text.size() || text[i] != before || !isDigit(text[i + 1]) || !isDigit(text[i + 2])) return false;
        out = (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
        i += 3;
        return true;
    };
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The || chain runs left to right, so the fields are taken in text order and the first bad one
    // ends the parse.
    if (!twoDigits('-', month) || !twoDigits('-', day) || !twoDigits('T', hour) || !twoDigits(':', minute) ||
        !twoDigits(':', second))
        return std::nullopt;
    if (i + 1 != text.size() || text[i] != 'Z') return std::nullopt;
    // The time fields come from two digits and cannot be negative, so upper bounds are enough;
    // they refuse hour 24 and a leap second's 60.
    if (!reftime::isValidCalendarDay(year, month, day) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return static_cast<double>(reftime::secondsSinceReferenceDate(year, month, day, hour, minute, second));
}

// Base64 with white space anywhere (the system's writers wrap and indent it). Padding may be
// left out; what follows padding must be padding or white space.
std::optional<Data> decodeBase64(std::string_view text) {
    Data out;
    // Only an estimate: white space makes it too large and missing padding slightly too small,
    // which push_back makes up for.
    out.reserve(text.size() / 4 * 3);
    std::uint32_t accumulator = 0;
    int bits = 0;
    std::size_t symbols = 0;
    std::size_t padding = 0;
    for (char c : text) {
        if (kXmlSpace.find(c) != std::string_view::npos) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding > 0) return std::nullopt;
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else return std::nullopt;
        ++symbols;
        // Each symbol adds six bits, and a byte goes out as soon as eight are there. For "TWFu", T
        // leaves 6 bits waiting, W completes 0x4D and leaves 4, F completes 0x61 and leaves 2, and
        // u completes 0x6E and leaves none.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
            accumulator &= (1u << bits) - 1;
        }
    }
    // A single symbol beyond the full groups of four carries six bits, too few for a byte.
    if (symbols % 4 == 1 || padding > 2) return std::nullopt;
    // Padding that is present must complete the last group: "TQ==" and "TQ" both decode to one
    // byte, while "TQ=" is refused.
    if (padding > 0 && (symbols + padding) % 4 != 0) return std::nullopt;
    return out;
}

// Holds the state that expat's callbacks share while one document is read. A value under
// construction sits in the top frame of stack_, or in text_ if it is a leaf, and moves outward as
// its end tag arrives. Once error_ is set, start, text and end do nothing more.
class Reader {
public:
    Reader() : parser_(XML_ParserCreate(nullptr)) {
        // A constructor cannot return a Result, so a parser that could not be created stays null
        // and read() reports it.
        if (!parser_) return;
        // Expat keeps this raw pointer and passes it to each callback, so the object must stay at
        // its address until parsing is over.
        XML_SetUserData(parser_.get(), this);
        XML_SetElementHandler(parser_.get(), &Reader::onStart, &Reader::onEnd);
        XML_SetCharacterDataHandler(parser_.get(), &Reader::onText);
        // The predefined entities such as &amp; need no declaration and still arrive as ordinary
        // text.
        XML_SetEntityDeclHandler(parser_.get(), &Reader::onEntityDeclaration);
        // When a document names an external DTD, expat treats an undefined entity as skipped and
        // not as an error. Without this handler the reference would silently drop out of the text.
        XML_SetSkippedEntityHandler(parser_.get(), &Reader::onSkippedEntity);
    }

    Result<Value> read(std::span<const std::uint8_t> bytes) {
        if (!parser_) return commonError("Invalid XML property list: the XML parser could not be created");
        // XML_Parse takes an int length; larger documents go in pieces.
        constexpr std::size_t piece = std::size_t{1} << 30;
        std::size_t offset = 0;
        // The body runs at least once, so empty input also reaches expat as a final piece and is
        // refused there.
        do {
            const std::size_t length = std::min(piece, bytes.size() - offset);
            const bool last = offset + length == bytes.size();
            const char* start = reinterpret_cast<const char*>(bytes.data() + offset);
            if (XML_Parse(parser_.get(), start, static_cast<int>(length), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
                // A message from one of the handlers takes precedence, since expat itself would
                // only say that parsing was aborted.
                if (error_.empty()) error_ = XML_ErrorString(XML_GetErrorCode(parser_.get()));
                return commonError("Invalid XML property list: " + error_ + " (line " +
                                   std::to_string(XML_GetCurrentLineNumber(parser_.get())) + ")");
            }
            offset += length;
        } while (offset < bytes.size());
        if (!root_) return commonError("Invalid XML property list: the document holds no value");
        return std::move(*root_);
    }

private:
    enum class Leaf { None, Key, String, Integer, Real, Date, Data, True, False };
    enum class Container { Plist, Array, Dictionary };

    struct Frame {
        Frame(Container kind, Value initial) : container(kind), value(std::move(initial)) {}
        Container container;
        Value value;
        std::optional<std::string> key;  // a dictionary's key still waiting for its value
        bool filled = false;             // the plist element already holds its value
        std::unordered_set<std::string> keys;  // a large dictionary's keys so far
    };

    struct ParserDeleter {
        void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
    };

    static Reader& self(void* data) { return *static_cast<Reader*>(data); }

    static void onStart(void* data, const XML_Char* name, const XML_Char**) { self(data).start(name); }
    static void onEnd(void* data, const XML_Char*) { self(data).end(); }
    static void onText(void* data, const XML_Char* text, int length) {
        self(data).text(std::string_view(text, static_cast<std::size_t>(length)));
    }
    static void onEntityDeclaration(void* data, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                                    const XML_Char*, const XML_Char*, const XML_Char*) {
        self(data).fail(std::string("the document declares the entity \"") + name + "\"");
    }
    static void onSkippedEntity(void* data, const XML_Char* name, int) {
        self(data).fail(std::string("the entity \"") + name + "\" is not defined");
    }

    // The message doubles as the failure flag, so it must not be empty. The first fault is kept,
    // and callers still have to return by themselves, because stopping the parser does not leave
    // the running callback.
    void fail(std::string message) {
        if (!error_.empty()) return;
        error_ = std::move(message);
        // XML_FALSE makes the stop final; XML_TRUE would only suspend the parser so that it could
        // be resumed.
        XML_StopParser(parser_.get(), XML_FALSE);
    }

    bool failed() const { return !error_.empty(); }

    // Elements that may stand where a value goes: the plist element's one value, an array's
    // item, the value after a dictionary's key, or a bare value as the document.
    bool checkValuePlace(std::string_view element) {
        if (stack_.empty()) {
            if (root_) fail("a second value follows the document's value");
            return !failed();
        }
        Frame& top = stack_.back();
        if (top.container == Container::Plist && top.filled) fail("the plist element holds more than one value");
        if (top.container == Container::Dictionary && !top.key)
            fail("a <" + std::string(element) + "> in a dictionary has no key before it");
        return !failed();
    }

    // Unless a fault is recorded, each path pushes a frame or opens a leaf. That is why end() can
    // do without the element's name and still find what the matching start tag made.
    void start(std::string_view name) {
        if (failed()) return;
        if (leaf_ != Leaf::None) return fail("a <" + std::string(name) + "> element inside <" + std::string(leafName(leaf_)) + ">");
        if (name == "plist") {
            if (!stack_.empty() || root_) return fail("a <plist> element inside the document's value");
            stack_.emplace_back(Container::Plist, Value());
            return;
        }
        if (name == "key") {
            if (stack_.empty() || stack_.back().container != Container::Dictionary)
                return fail("a <key> outside a dictionary");
            // A key waits in its frame until a value arrives, so two <key> elements in a row are
            // caught here, and a last key without a value is caught by end() at </dict>.
            if (stack_.back().key) return fail("the key \"" + *stack_.back().key + "\" has no value");
            beginLeaf(Leaf::Key);
            return;
        }
        if (name == "dict" || name == "array") {
            if (!checkValuePlace(name)) return;
            // Tested before the push, so kMaxDepth containers may be open at once and the next one
            // fails. The plist frame is not counted, as it adds no level to the value tree.
            if (containers_ >= kMaxDepth) return fail("containers are nested too deeply");
            ++containers_;
            const bool array = name == "array";
            stack_.emplace_back(array ? Container::Array : Container::Dictionary,
                                array ? Value(Array{}) : Value(Dictionary{}));
            return;
        }
        static constexpr std::pair<std::string_view, Leaf> leaves[] = {
            {"string", Leaf::String}, {"integer", Leaf::Integer}, {"real", Leaf::Real}, {"date", Leaf::Date},
            {"data", Leaf::Data},     {"true", Leaf::True},       {"false", Leaf::False}};
        for (const auto& [leafElement, leaf] : leaves) {
            if (name != leafElement) continue;
            if (checkValuePlace(name)) beginLeaf(leaf);
            return;
        }
        fail("unknown element <" + std::string(name) + ">");
    }

    void beginLeaf(Leaf leaf) {
        // From here until endLeaf, text is collected and a nested element is a fault.
        leaf_ = leaf;
        // text_ may still hold the previous leaf's text or have been moved from; clear() makes it
        // empty in both cases.
        text_.clear();
    }

    // Expat may deliver one run of text in several calls, for instance around line breaks and
    // entities, so the pieces are joined and converted only at the end tag.
    void text(std::string_view text) {
        if (failed()) return;
        if (leaf_ != Leaf::None) {
            text_.append(text);
        } else if (text.find_first_not_of(kXmlSpace) != std::string_view::npos) {
            fail("text \"" + std::string(trimmed(text).substr(0, 40)) + "\" outside a value");
        }
    }

    static std::string_view leafName(Leaf leaf) {
        switch (leaf) {
            case Leaf::Key: return "key";
            case Leaf::String: return "string";
            case Leaf::Integer: return "integer";
            case Leaf::Real: return "real";
            case Leaf::Date: return "date";
            case Leaf::Data: return "data";
            case Leaf::True: return "true";
            case Leaf::False: return "false";
            case Leaf::None: break;
        }
        return {};
    }

    // Expat checks that every end tag matches its start tag, so the element ending is the
    // open leaf, or else the innermost container.
    void end() {
        // Expat can still report the end of an empty element after its start handler has stopped
        // the parser. For an unknown <foo/> nothing was pushed, so going on would pop a frame that
        // belongs to another element, or read an empty stack.
        if (failed()) return;
        if (leaf_ != Leaf::None) return endLeaf();
        // The frame is moved out and popped before its value is delivered, so that deliver() finds
        // the enclosing container on top.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        switch (frame.container) {
            case Container::Plist:
                if (!frame.filled) return fail("the plist element holds no value");
                root_ = std::move(frame.value);
                return;
            case Container::Dictionary:
                if (frame.key) return fail("the key \"" + *frame.key + "\" has no value");
                [[fallthrough]];
            case Container::Array:
                --containers_;
                deliver(std::move(frame.value));
                return;
        }
    }

    void endLeaf() {
        // Closes the leaf before anything else, so that the next element is not taken as nested in
        // it; the local copy serves the switch and the messages.
        const Leaf leaf = std::exchange(leaf_, Leaf::None);
        auto malformed = [&](std::string_view what) {
            fail("<" + std::string(leafName(leaf)) + "> \"" + std::string(trimmed(text_).substr(0, 60)) + "\" " + std::string(what));
        };
        switch (leaf) {
            // start() lets a <key> in only directly inside a dictionary, so the top frame exists
            // and is one.
            case Leaf::Key: stack_.back().key = std::move(text_); return;
            // Strings and keys keep their white space as written; the other leaves trim or skip
            // it.
            case Leaf::String: return deliver(Value(std::move(text_)));
            case Leaf::True:
            case Leaf::False:
                // White space is let through, so a <true> element split over two lines still
                // counts as empty.
                if (!trimmed(text_).empty()) return malformed("holds text");
                return deliver(Value(leaf == Leaf::True));
            case Leaf::Integer: {
                Integer integer;
                switch (parseInteger(text_, integer)) {
                    case NumberFault::None: return deliver(Value(integer));
                    case NumberFault::Malformed: return malformed("is not an integer");
                    case NumberFault::OutOfRange: return malformed("is out of the 64-bit range");
                }
                return;
            }
            case Leaf::Real: {
                auto real = parseReal(text_);
                if (!real) return malformed("is not a number");
                return deliver(Value(*real));
            }
            case Leaf::Date: {
                auto seconds = parseDate(text_);
                if (!seconds) return malformed("is not a date of the form YYYY-MM-DDTHH:MM:SSZ");
                return deliver(Value(Date{*seconds}));
            }
            case Leaf::Data: {
                auto bytes = decodeBase64(text_);
                if (!bytes) return malformed("is not base64");
                return deliver(Value(std::move(*bytes)));
            }
            case Leaf::None: return;
        }
    }

    // Stores a finished value in the innermost open container, or as the document's value if none
    // is open. checkValuePlace ran at the value's start tag, so a plist frame is still unfilled
    // here and a dictionary frame has its key, which is why the key is dereferenced without a
    // test.
    void deliver(Value value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return;
        }
        Frame& top = stack_.back();
        switch (top.container) {
            case Container::Plist:
                top.value = std::move(value);
                top.filled = true;
                return;
            case Container::Array: top.value.array()->push_back(std::move(value)); return;
            case Container::Dictionary: {
                Dictionary& dictionary = *top.value.dictionary();
                std::string key = std::move(*top.key);
                // Moving the string out leaves the optional engaged; without the reset the next
                // <key> would be refused because this one seems to lack a value.
                top.key.reset();
                if (repeated(top, dictionary, key)) return fail("a dictionary holds the key \"" + key + "\" twice");
                dictionary.append(std::move(key), std::move(value));
                return;
            }
        }
    }

    // Must be called once per entry and before the append, because beyond the linear limit it also
    // records the key. With up to 15 entries stored it searches the dictionary. At 16 it fills the
    // set from those entries and then adds the new key, and from there on each call costs one
    // insertion, which fails for a repeated key.
    static bool repeated(Frame& frame, const Dictionary& dictionary, const std::string& key) {
        if (dictionary.size() < kLinearKeyCheck) return dictionary.contains(key);
        if (frame.keys.empty()) {
            for (const auto& entry : dictionary) frame.keys.insert(entry.first);
        }
        return !frame.keys.insert(key).second;
    }

    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser_;
    // Open containers, the outermost first. A push may reallocate, so a reference to a frame must
    // not be held across one.
    std::vector<Frame> stack_;
    // Counts the open arrays and dictionaries; start() raises it and end() lowers it again, so
    // siblings do not add up.
    unsigned containers_ = 0;
    // While this is None, only white space may appear as text.
    Leaf leaf_ = Leaf::None;
    std::string text_;
    // Set when the outermost element ends, so a half-built tree never appears here.
    std::optional<Value> root_;
    std::string error_;
};

}  // namespace

Result<Value> readXml(std::span<const std::uint8_t> bytes) {
    // Checked first so that the caller learns the actual format and does not get a syntax error
    // from expat.
    if (isBinaryPlist(bytes)) return commonError("Invalid XML property list: the data is a binary property list");
    // Each call builds its own Reader, since neither the expat parser nor the collected state is
    // reset for a second document.
    return Reader().read(bytes);
}

Result<Value> readAny(std::span<const std::uint8_t> bytes) {
    // Whatever is not recognised as binary goes to the XML reader, so data in neither format is
    // refused with an XML message.
    if (isBinaryPlist(bytes)) return readBinary(bytes);
    return readXml(bytes);
}

}  // namespace orvane::plist
