/*
 * Tests the JSON layer on top of nlohmann::json: the writer's number and string forms, what it
 * refuses to write, the parser's errors, and typed access to object members. Writer tests compare
 * exact text, so they fix the output byte for byte, sorted keys and missing whitespace included.
 * Parser and writer are then joined in round trips. The member tests read one parsed object and
 * expect nullopt wherever a value has another type or does not fit.
 */
#include "common/Json.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::json {
namespace {

// On failure the test is marked as failed but goes on with an empty string, so the comparison at
// the call fails as well.
std::string written(const Json& value, WriteOptions options = {}) {
    auto result = write(value, options);
    EXPECT_TRUE(result.ok()) << result.error().message;
    return result.ok() ? result.value() : std::string();
}

TEST(JsonWriter, NumbersAreWholeOrShortestRoundTrip) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole values lose their fraction and are written out in full up to 1e20; from 1e21 on the
    // exponent form is used. Negative zero loses its sign. 9007199254740993 is 2^53 + 1, which a
    // double cannot hold, so the literal is already 2^53 + 0 before it is written.
    const Case cases[] = {
        {1920.0, "1920"},
        {0.0, "0"},
        {-0.0, "0"},
        {-3.0, "-3"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {-2.75, "-2.75"},
        {1.0 / 3.0, "0.3333333333333333"},
        {2.5e-5, "2.5e-05"},
        {-1e-7, "-1e-07"},
        {123456789.125, "123456789.125"},
        {9007199254740993.0, "9007199254740992"},  // the nearest double
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatNumber(c.value), c.text) << c.value;
        EXPECT_EQ(written(Json(c.value)), c.text) << c.value;
        // Makes sure that the expected text itself reads back as the same double; for -0.0 this
        // holds because the two zeros compare equal.
        EXPECT_EQ(std::strtod(c.text, nullptr), c.value) << c.text;
    }
}

TEST(JsonWriter, IntegersKeepEveryDigit) {
    EXPECT_EQ(written(Json(1920)), "1920");
    // Both limits lie far beyond 2^53; passing through a double would turn the unsigned one into
    // 18446744073709551616.
    EXPECT_EQ(written(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(written(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(JsonWriter, NonFiniteNumbersAreRefused) {
    for (double value : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
        // The number sits inside an array inside an object, so the refusal has to come up from the
        // depths and not just from a check of the root.
        Json nested = {{"a", Json::array({1, value})}};
        auto result = write(nested);
        ASSERT_FALSE(result.ok()) << value;
        EXPECT_NE(result.error().message.find("number"), std::string::npos);
    }
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        std::string value;
        const char* plain;
        const char* slashEscaped;
    };
    const Case cases[] = {
        {"a\"b", R"("a\"b")", R"("a\"b")"},
        {"back\\slash", R"("back\\slash")", R"("back\\slash")"},
        {"\n\t\r\b\f", R"("\n\t\r\b\f")", R"("\n\t\r\b\f")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\"", "\"\x7f\""},
        {"/Users/a/b.mp4", R"("/Users/a/b.mp4")", R"("\/Users\/a\/b.mp4")"},
        {"视频壁纸", "\"视频壁纸\"", "\"视频壁纸\""},
        {"café 😀", "\"café 😀\"", "\"café 😀\""},
        {"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", "\"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf\"",
         "\"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf\""},  // U+D7FF, U+E000, U+10FFFF
        {"", R"("")", R"("")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(Json(c.value)), c.plain) << c.value;
        EXPECT_EQ(written(Json(c.value), {.escapeSlash = true}), c.slashEscaped) << c.value;
    }
}

TEST(JsonWriter, KeysFollowTheStringRules) {
    const Json object = {{"a/b", 1}, {"é\n", 2}};
    // Keys come out in byte order, so "a/b" precedes the key that starts with 0xC3.
    EXPECT_EQ(written(object), "{\"a/b\":1,\"é\\n\":2}");
    EXPECT_EQ(written(object, {.escapeSlash = true}), "{\"a\\/b\":1,\"é\\n\":2}");
}

TEST(JsonWriter, InvalidUtf8IsRefused) {
    const std::string cases[] = {
        "\xff",              // never a UTF-8 byte
        "\x80",              // continuation without a lead
        "\xc0\xaf",          // overlong "/"
        "\xe0\x80\xaf",      // overlong "/"
        "\xed\xa0\x80",      // surrogate U+D800
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "\xe6\x97",          // truncated
        "ok\xc3",            // truncated at the end
        "\xc3(",             // bad continuation
    };
    for (const auto& bad : cases) {
        // The same bad bytes as a lone string, as an array item and as a key, since a key could
        // reach the output by another path than a value.
        for (const Json& value : {Json(bad), Json::array({"fine", bad}), Json::object({{bad, 1}})}) {
            auto result = write(value);
            ASSERT_FALSE(result.ok()) << value.type_name();
            EXPECT_NE(result.error().message.find("UTF-8"), std::string::npos) << result.error().message;
        }
    }
}

TEST(JsonWriter, ContainersAreCompact) {
    EXPECT_EQ(written(Json::array()), "[]");
    EXPECT_EQ(written(Json::object()), "{}");
    EXPECT_EQ(written(Json()), "null");
    // In these nested lists, a list made up of pairs that start with a string becomes an object;
    // any other list becomes an array.
    const Json value = {{"b", {1, 2.5, true, false, nullptr, Json::object(), Json::array()}},
                        {"a", {{"width", 1920.0}, {"name", "x"}}}};
    EXPECT_EQ(written(value), R"({"a":{"name":"x","width":1920},"b":[1,2.5,true,false,null,{},[]]})");
}

TEST(JsonWriter, DeepNestingDoesNotExhaustTheStack) {
    // A parser or writer that called itself once per level would need a hundred thousand stack
    // frames for this text.
    const int depth = 100000;
    std::string text(depth, '[');
    text.append(depth, ']');
    auto parsed = parse(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(written(*parsed), text);
}

TEST(JsonParse, ReadsWhatTheWriterWrites) {
    auto parsed = parse(R"( {"path": "\/tmp\/a", "name": "caf\u00e9", "size": [1920, 1080.0], "ok": true} )");
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(written(*parsed), R"({"name":"café","ok":true,"path":"/tmp/a","size":[1920,1080]})");
    auto again = parse(written(*parsed, {.escapeSlash = true}));
    ASSERT_TRUE(again.ok());
    // The second tree holds the integer 1080 where the first holds the double 1080.0; nlohmann
    // compares numbers by value, so they are equal.
    EXPECT_EQ(*again, *parsed);
}

TEST(JsonParse, ErrorsCarryTheParserDescription) {
    for (const char* bad : {"", "{", "{\"a\":1,}", "[1] x", "\"\xff\"", "nul", "{'a':1}"}) {
        auto parsed = parse(bad);
        ASSERT_FALSE(parsed.ok()) << bad;
        EXPECT_NE(parsed.error().message.find("parse error"), std::string::npos) << parsed.error().message;
    }
    // Well-formed text, but beyond the largest double of about 1.8e308, so it fails with a
    // different message than the syntax errors above.
    auto overflow = parse("[1e400]");
    ASSERT_FALSE(overflow.ok());
    EXPECT_NE(overflow.error().message.find("number overflow"), std::string::npos) << overflow.error().message;
}

TEST(JsonMembers, OtherTypesCountAsMissing) {
    // "min" is spelled as a double on purpose: -2^63 is exact as a double and still fits in 64
    // bits. "big" and "u" lie above 2^63 - 1.
    auto parsed = parse(R"({"s":"x","b":true,"n":1.5,"i":3,"w":3.0,"neg":-4,"big":1e19,
        "u":18446744073709551615,"max":9223372036854775807,"min":-9223372036854775808.0,"null":null,"arr":[1]})");
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const Json& o = *parsed;

    EXPECT_EQ(stringMember(o, "s"), "x");
    EXPECT_EQ(stringMember(o, "b"), std::nullopt);
    EXPECT_EQ(stringMember(o, "null"), std::nullopt);
    EXPECT_EQ(stringMember(o, "absent"), std::nullopt);

    EXPECT_EQ(boolMember(o, "b"), true);
    EXPECT_EQ(boolMember(o, "i"), std::nullopt);
    EXPECT_EQ(boolMember(o, "s"), std::nullopt);

    EXPECT_EQ(numberMember(o, "n"), 1.5);
    EXPECT_EQ(numberMember(o, "i"), 3.0);
    // There is no conversion between kinds: true does not count as 1, nor 3 as true, nor a string
    // as a number.
    EXPECT_EQ(numberMember(o, "b"), std::nullopt);
    EXPECT_EQ(numberMember(o, "s"), std::nullopt);

    struct IntegerCase {
        const char* key;
        std::optional<std::int64_t> expected;
    };
    // A double counts as an integer when it is whole and in range: 3.0 gives 3 and 1.5 gives
    // nothing. "max" has to be read as an integer, because as a double it would round up to 2^63
    // and no longer fit.
    const IntegerCase integers[] = {
        {"i", 3},
        {"w", 3},
        {"neg", -4},
        {"max", std::numeric_limits<std::int64_t>::max()},
        {"min", std::numeric_limits<std::int64_t>::min()},
        {"n", std::nullopt},
        {"big", std::nullopt},
        {"u", std::nullopt},
        {"b", std::nullopt},
        {"s", std::nullopt},
        {"arr", std::nullopt},
    };
    for (const auto& c : integers) EXPECT_EQ(integerMember(o, c.key), c.expected) << c.key;

    ASSERT_NE(member(o, "arr"), nullptr);
    EXPECT_TRUE(member(o, "arr")->is_array());
    EXPECT_EQ(member(o, "absent"), nullptr);
    // Asking something that is not an object for a member gives the same answer as a missing key,
    // so callers need not check the type first.
    EXPECT_EQ(member(Json::array({1}), "s"), nullptr);
    EXPECT_EQ(stringMember(Json("s"), "s"), std::nullopt);
}

}  // namespace
}  // namespace orvane::json
