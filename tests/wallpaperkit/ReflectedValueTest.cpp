/*
 * Checks the tree of values that crosses the connection, first by itself and then through its
 * property-list encoding. The first tests fix the text a value prints, how enumeration cases list
 * their payload, and how file URLs turn into paths and back. The codec tests send values through
 * roundTrip, which encodes into a property list plus a table of descriptors and decodes against a
 * set of allowed classes. The decoder has to be given both that set and the table, and the last
 * tests show what it refuses: classes outside the set and values of the wrong shape.
 */
#include "platform/wallpaperkit/ReflectedValue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/wallpaperkit/ReflectedValueCodec.h"
#include "platform/wallpaperkit/WallpaperProtocols.h"

namespace orvane::platform::wallpaperkit {
namespace {

// The result of parse is dereferenced unchecked, which is fine for a well-formed literal. The
// description test expects the same upper-case spelling back.
const Uuid kSurface = *Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");

// The file path contains a space so that the printed URL shows its escaped form, and the
// identifier appears twice, once with the prefix "choice-", so a test can tell the two fields
// apart.
ReflectedValue choiceID(const std::string& identifier) {
    return ReflectedValue::object(
        "WallpaperChoiceIDXPC",
        {property("id", ReflectedValue::structure(
                            "ChoiceID",
                            {property("id", ReflectedValue::string("choice-" + identifier)),
                             property("descriptor",
                                      ReflectedValue::structure(
                                          "ChoiceIDDescriptor",
                                          {property("provider", ReflectedValue::string("provider")),
                                           property("identifier", ReflectedValue::string(identifier)),
                                           property("files", ReflectedValue::urlList({Url::fileUrl("/v/a b.mp4")})),
                                           property("configuration", ReflectedValue::data({'a', 'b'}))}))}))});
}

// Every kind of leaf and composite, nested, so one round trip covers the whole codec.
ReflectedValue everyKind() {
    // Values sit at the edges where an encoding could lose something: 4294967295 is the largest
    // uint32, -7 needs a sign, the bytes are 0 and 255, and the text mixes a non-ASCII letter with
    // quotes. There are enumeration cases with and without a payload, an unlabelled property, and
    // an inner object with its own description text. Descriptors have a test of their own below.
    return ReflectedValue::object(
        "WallpaperCreationRequestXPC",
        {property("null", ReflectedValue::null()), property("flag", ReflectedValue::boolean(true)),
         property("display", ReflectedValue::uint32(4294967295u)), property("order", ReflectedValue::int64(-7)),
         property("scale", ReflectedValue::real(2.5)), property("text", ReflectedValue::string("é \"q\"")),
         property("uuid", ReflectedValue::uuid(kSurface)), property("size", ReflectedValue::size(2560, 1440)),
         property("url", ReflectedValue::url(Url::fileUrl("/tmp/x"))),
         property("bytes", ReflectedValue::data({0, 255})),
         property("files", ReflectedValue::urlList({Url{"file:///a"}, Url{"file:///b"}})),
         property("list", ReflectedValue::list({ReflectedValue::string("x"), ReflectedValue::uint32(1)})),
         property("dict", ReflectedValue::dictionary(plist::Dictionary{{"k", 1}})),
         property("error", ReflectedValue::error(ErrorValue{"D", 4, {{"NSLocalizedDescription", "m"}}})),
         property("mode", ReflectedValue::enumCase("PresentationMode", "locked")),
         property("thumb", ReflectedValue::enumCase("Thumbnail", "image",
                                                    {property("url", ReflectedValue::url(Url{"file:///t.jpg"}))})),
         unlabelled(ReflectedValue::structure("Pair", {unlabelled(ReflectedValue::boolean(false))})),
         property("inner", ReflectedValue::object("WallpaperIDXPC", {}, std::string("custom text")))});
}

// Joins the host's classes with the platform's value classes, which takes the class filter out of
// play. Tests using this set then look at the form of the values and not at where a class may
// appear.
AllowedClasses everyHostAndValueClass() {
    AllowedClasses allowed;
    for (auto name : hostClassNames()) allowed.add(std::string(name));
    for (auto name : platformValueClassNames()) allowed.add(std::string(name));
    return allowed;
}

// The encoded tree refers to descriptors by index into the table that "out" collects, so encoding
// has to come first and the same table has to be handed to the decoder.
Result<ReflectedValue> roundTrip(const ReflectedValue& value, const AllowedClasses& allowed) {
    OutgoingDescriptors out;
    const plist::Value encoded = encodeReflectedValue(value, out);
    return decodeReflectedValue(encoded, allowed, out.descriptors());
}

TEST(ReflectedValue, DescriptionOfAChoiceCarriesItsIdentifierInQuotes) {
    const std::string text = choiceID("5D1A2B3C").description();
    EXPECT_NE(text.find("identifier: \"5D1A2B3C\""), std::string::npos) << text;
    // The full text fixes the rules for nested values: strings are quoted, URLs in a list are not
    // and keep their %20, and data shows its length alone, here 2 bytes for 'a' and 'b'.
    EXPECT_EQ(text,
              "WallpaperChoiceIDXPC(id: ChoiceID(id: \"choice-5D1A2B3C\", descriptor: ChoiceIDDescriptor(provider: "
              "\"provider\", identifier: \"5D1A2B3C\", files: [file:///v/a%20b.mp4], configuration: 2 bytes)))");
}

TEST(ReflectedValue, DescriptionsOfLeavesAndCases) {
    struct Case {
        ReflectedValue value;
        std::string text;
    };
    // Whole numbers in a size keep a decimal, so 2560 prints as 2560.0. In strings the quote, the
    // backslash and the newline are each escaped. An unlabelled payload prints without a label,
    // and an error shows the text under NSLocalizedDescription. The last object has its own
    // description, which replaces the class name and properties altogether, so x does not appear.
    const Case cases[] = {
        {ReflectedValue::null(), "nil"},
        {ReflectedValue::size(2560, 1440), "(2560.0, 1440.0)"},
        {ReflectedValue::real(0.5), "0.5"},
        {ReflectedValue::string("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\""},
        {ReflectedValue::uuid(kSurface), "3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
        {ReflectedValue::enumCase("Mode", "locked"), "locked"},
        {ReflectedValue::enumCase("Activity", "suspended", {unlabelled(ReflectedValue::string("why"))}),
         "suspended(\"why\")"},
        {ReflectedValue::error(ErrorValue{"AurivexExtension", 4, {{"NSLocalizedDescription", "Failed"}}}),
         "Error Domain=AurivexExtension Code=4 \"Failed\""},
        {ReflectedValue::object("WallpaperIDXPC", {property("x", ReflectedValue::uint32(1))}, std::string("own")),
         "own"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.description(), c.text);
}

TEST(ReflectedValue, EnumCasesReflectLikeTheirPayload) {
    // A case without a payload has no stored properties, so code walking the properties does not
    // see the case name here.
    EXPECT_TRUE(ReflectedValue::enumCase("Mode", "locked").storedProperties().empty());

    // A single unlabelled payload becomes one property that is labelled with the case name and
    // holds the payload itself, with no structure around it.
    const auto single = ReflectedValue::enumCase("Mode", "custom", {unlabelled(ReflectedValue::string("x"))});
    ASSERT_EQ(single.storedProperties().size(), 1u);
    EXPECT_EQ(single.storedProperties()[0].label, "custom");
    EXPECT_EQ(single.storedProperties()[0].value, ReflectedValue::string("x"));

    // Two payload values still give one property named after the case, but its value is now a
    // structure holding both. Callers therefore find at most one property on these cases, whatever
    // the size of the payload.
    const auto pair = ReflectedValue::enumCase(
        "Mode", "both", {property("a", ReflectedValue::uint32(1)), property("b", ReflectedValue::uint32(2))});
    ASSERT_EQ(pair.storedProperties().size(), 1u);
    EXPECT_EQ(pair.storedProperties()[0].label, "both");
    ASSERT_NE(pair.storedProperties()[0].value.asStructure(), nullptr);
    EXPECT_EQ(pair.storedProperties()[0].value.asStructure()->properties.size(), 2u);
}

TEST(ReflectedValue, FileUrlsEscapeAndRecoverTheirPath) {
    // The letter é is two bytes in UTF-8, C3 and A9, and each is escaped by itself. The percent
    // sign must become %25, or reading the path back would take it for the start of an escape.
    // Slashes stay as they are.
    const Url url = Url::fileUrl("/Users/a b/vidéo%.mp4");
    EXPECT_EQ(url.string, "file:///Users/a%20b/vid%C3%A9o%25.mp4");
    EXPECT_EQ(url.filePath(), "/Users/a b/vidéo%.mp4");
    // The host "localhost" counts as this machine and is dropped from the path. Another scheme has
    // no file path at all.
    EXPECT_EQ(Url{"file://localhost/tmp/x"}.filePath(), "/tmp/x");
    EXPECT_EQ(Url{"https://example.com/x"}.filePath(), std::nullopt);
    // "%2" lacks its second hex digit, so the whole URL is refused instead of yielding a path with
    // the broken escape in it.
    EXPECT_EQ(Url{"file:///bad%2"}.filePath(), std::nullopt);
}

TEST(ReflectedValueCodec, EveryKindSurvivesTheRoundTrip) {
    const auto value = everyKind();
    auto decoded = roundTrip(value, everyHostAndValueClass());
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(*decoded, value);
    // Comparing the text as well makes sure the inner object's custom description came through,
    // however equality treats it.
    EXPECT_EQ(decoded->description(), value.description());
}

TEST(ReflectedValueCodec, DescriptorsTravelBesideTheTree) {
    // Duplicating standard input gives a real descriptor to send without handing over number 0
    // itself.
    auto fd = std::make_shared<const FileDescriptor>(::dup(0));
    // The same shared descriptor is stored under two properties to see whether it is sent once or
    // twice.
    const auto value = ReflectedValue::object(
        "WallpaperSnapshotXPC",
        {property("surface", ReflectedValue::descriptor(fd)), property("again", ReflectedValue::descriptor(fd))});
    OutgoingDescriptors out;
    const plist::Value encoded = encodeReflectedValue(value, out);
    // One entry for two uses: the encoder recognises the repeated descriptor and lets both places
    // refer to the same index.
    ASSERT_EQ(out.descriptors().size(), 1u);
    auto decoded = decodeReflectedValue(encoded, AllowedClasses{"WallpaperSnapshotXPC"}, out.descriptors());
    ASSERT_TRUE(decoded.ok());
    // This compares shared pointers, so the second property must hold the very object that was put
    // in, taken from the table and not duplicated.
    EXPECT_EQ(decoded->asObject()->properties[1].value.asDescriptor()->descriptor, fd);

    // The same tree with an empty table has indexes that point at nothing, which must be an error
    // and not a null descriptor.
    auto missing = decodeReflectedValue(encoded, AllowedClasses{"WallpaperSnapshotXPC"}, {});
    EXPECT_FALSE(missing.ok());
}

TEST(ReflectedValueCodec, OnlyTheClassesOfThePositionAreDecoded) {
    // This object is the subject of most cases below; what changes is the set of classes and the
    // value it is wrapped in.
    const auto id = ReflectedValue::object("WallpaperIDXPC", {property("uuid", ReflectedValue::uuid(kSurface))});
    struct Case {
        const char* name;
        ReflectedValue value;
        AllowedClasses allowed;
        bool accepted;
    };
    // An object needs its class in the set at any depth, so an allowed parent does not vouch for a
    // nested object. Leaves directly inside an object need nothing, but list elements are checked
    // like top-level values: a string in a list fails without NSString. At the top a string goes
    // by NSString, a boolean by NSNumber and a list by NSArray. Structures and enumeration cases
    // standing alone are refused, and null passes even with an empty set.
    const Case cases[] = {
        {"registered object", id, {"WallpaperIDXPC"}, true},
        {"object of another class", id, {"WallpaperUpdateRequestXPC", "NSString"}, false},
        {"nothing registered", id, {}, false},
        {"null is always allowed", ReflectedValue::null(), {}, true},
        {"object nested in an allowed one",
         ReflectedValue::object("WallpaperChoiceIDsXPC", {property("first", id)}),
         {"WallpaperChoiceIDsXPC"},
         false},
        {"nested object of an allowed class",
         ReflectedValue::object("WallpaperChoiceIDsXPC", {property("first", id)}),
         {"WallpaperChoiceIDsXPC", "WallpaperIDXPC"},
         true},
        {"leaves inside an object need no class of their own",
         ReflectedValue::object("WallpaperIDXPC", {property("uuid", ReflectedValue::uuid(kSurface)),
                                                   property("name", ReflectedValue::string("n")),
                                                   property("files", ReflectedValue::urlList({Url{"file:///a"}}))}),
         {"WallpaperIDXPC"},
         true},
        {"string at the top", ReflectedValue::string("add-video"), {"NSString"}, true},
        {"string where only host classes go", ReflectedValue::string("add-video"), {"WallpaperIDXPC"}, false},
        {"number at the top", ReflectedValue::boolean(true), {"NSNumber"}, true},
        {"list of allowed objects", ReflectedValue::list({id, id}), {"NSArray", "WallpaperIDXPC"}, true},
        {"list element of another class",
         ReflectedValue::list({id, ReflectedValue::string("x")}),
         {"NSArray", "WallpaperIDXPC"},
         false},
        {"list without the list class", ReflectedValue::list({id}), {"WallpaperIDXPC"}, false},
        {"value type alone", ReflectedValue::structure("ChoiceID", {}), {"NSString"}, false},
        {"enum case alone", ReflectedValue::enumCase("Mode", "locked"), {"NSString"}, false},
        {"URL list without the URL class", ReflectedValue::urlList({Url{"file:///a"}}), {"NSArray"}, false},
    };
    for (const auto& c : cases) {
        auto decoded = roundTrip(c.value, c.allowed);
        EXPECT_EQ(decoded.ok(), c.accepted) << c.name;
        // The error is read just for a refusal that was expected and did happen; a case wrongly
        // accepted has already been reported by the line above and has no error to read.
        if (!c.accepted && !decoded.ok()) {
            // Code 2 and the words "unexpected class" separate a refusal by class from a malformed
            // value, which would otherwise also pass as "not accepted".
            EXPECT_EQ(decoded.error().code, 2) << c.name;
            EXPECT_NE(decoded.error().message.find("unexpected class"), std::string::npos) << c.name;
        }
    }
}

TEST(ReflectedValueCodec, MalformedValuesAreErrors) {
    // Starts from a valid null and wraps it in a list 80 times. Each level is well formed, so
    // depth is the sole reason for refusing the result.
    auto nested = plist::Value(plist::Dictionary{{"type", "null"}});
    for (int i = 0; i < 80; ++i) nested = plist::Dictionary{{"type", "list"}, {"value", plist::Array{nested}}};
    struct Case {
        const char* name;
        plist::Value encoded;
    };
    // Numbers are refused rather than cut down or converted: 4294967296 is one more than a uint32
    // can hold, -1 has no unsigned form, UINT64_MAX does not fit a signed 64-bit integer, and the
    // number 1 is not taken for true. The other entries lack a required key or hold the wrong type
    // under it, such as a UUID without its last group or a label that is a number.
    const Case cases[] = {
        {"not a dictionary", plist::Value("string")},
        {"no type", plist::Dictionary{{"value", 1}}},
        {"unknown type", plist::Dictionary{{"type", "pointer"}}},
        {"uint32 too large", plist::Dictionary{{"type", "uint32"}, {"value", 4294967296ll}}},
        {"uint32 negative", plist::Dictionary{{"type", "uint32"}, {"value", -1}}},
        {"int64 above range",
         plist::Dictionary{{"type", "int64"}, {"value", static_cast<unsigned long long>(UINT64_MAX)}}},
        {"bool of a number", plist::Dictionary{{"type", "bool"}, {"value", 1}}},
        {"malformed UUID", plist::Dictionary{{"type", "uuid"}, {"value", "3F2504E0-4F89-11D3-9A0C"}}},
        {"size without height", plist::Dictionary{{"type", "size"}, {"width", 1.0}}},
        {"URL list of numbers", plist::Dictionary{{"type", "urlList"}, {"value", plist::Array{1}}}},
        {"object without class", plist::Dictionary{{"type", "object"}, {"properties", plist::Array{}}}},
        {"object without properties", plist::Dictionary{{"type", "object"}, {"class", "WallpaperIDXPC"}}},
        {"property without value", plist::Dictionary{{"type", "object"},
                                                     {"class", "WallpaperIDXPC"},
                                                     {"properties", plist::Array{plist::Dictionary{{"label", "x"}}}}}},
        {"label not text",
         plist::Dictionary{{"type", "object"},
                           {"class", "WallpaperIDXPC"},
                           {"properties", plist::Array{plist::Dictionary{
                                              {"label", 3}, {"value", plist::Dictionary{{"type", "null"}}}}}}}},
        {"error code unsigned",
         plist::Dictionary{{"type", "error"}, {"domain", "d"}, {"code", static_cast<unsigned long long>(UINT64_MAX)}}},
        {"descriptor beyond the message", plist::Dictionary{{"type", "descriptor"}, {"index", 0}}},
        {"enum without case", plist::Dictionary{{"type", "enum"}, {"name", "E"}, {"properties", plist::Array{}}}},
        {"nested too deeply", nested},
    };
    // With all these classes allowed, the cases that name WallpaperIDXPC get past the class check
    // and fail on their own defect.
    const AllowedClasses allowed = everyHostAndValueClass();
    for (const auto& c : cases) {
        // The descriptor table is empty, which is what puts index 0 of the descriptor case beyond
        // the message.
        auto decoded = decodeReflectedValue(c.encoded, allowed, {});
        EXPECT_FALSE(decoded.ok()) << c.name;
    }
}

}  // namespace
}  // namespace orvane::platform::wallpaperkit
