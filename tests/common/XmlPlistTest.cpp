// The XML reader on its own: every value form the format has, dates of any year to their exact
// seconds, and a clear refusal of what is malformed.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/XmlPlist.h"
#include "tests/common/PlistSamples.h"

namespace orvane::plist {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Passes the characters on as raw bytes with nothing added, so each test decides on the
// declaration, the DOCTYPE and the root element itself.
Result<Value> readText(const std::string& text) { return readXml(Bytes(text.begin(), text.end())); }

// Wraps one element in a declaration and a <plist> root, which makes it the document's single
// value.
Result<Value> readOne(const std::string& element) {
    return readText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + element + "</plist>");
}

// The seconds are compared for equality, not closeness. That works because they are whole numbers
// far below 2^53, which a double holds exactly.
TEST(XmlPlistReader, DatesOfAnyYearReadToTheirExactSeconds) {
    // Far outside the 32-bit seconds around 2001 (1932-12-13 20:45:52 to 2069-01-19 03:14:07),
    // where the system's own distant past and distant future lie.
    const std::vector<std::pair<std::string, double>> cases = {
        {"2001-01-01T00:00:00Z", 0},
        {"2001-01-02T00:00:01Z", 86401},
        {"1932-12-13T20:45:52Z", -2147483648.0},
        {"1932-12-13T20:45:51Z", -2147483649.0},
        {"2069-01-19T03:14:07Z", 2147483647.0},
        {"2069-01-19T03:14:08Z", 2147483648.0},
        {"1800-01-01T00:00:00Z", -6342969600.0},
        {"1869-07-04T12:30:45Z", -4149574155.0},
        {"2070-01-01T00:00:00Z", 2177452800.0},
        {"2199-12-31T23:59:59Z", 6279811199.0},
        {"3000-01-01T00:00:00Z", 31525372800.0},
        {"4001-01-01T00:00:00Z", 63113904000.0},   // distant future
        {"0000-12-30T00:00:00Z", -63114076800.0},  // distant past
        {"0001-01-01T00:00:00Z", -63113904000.0},
        {"9999-12-31T23:59:59Z", 252423993599.0},
        {"2000-02-29T00:00:00Z", -26524800.0},
        {"1900-03-01T00:00:00Z", -3182198400.0},
        {"-0001-01-01T00:00:00Z", -63177062400.0},
        {"10000-01-01T00:00:00Z", 252423993600.0},
        {"\n  2001-01-01T00:00:00Z\n", 0},
    };
    // The cases follow the Gregorian rules in both directions and count a year 0. From -0001-01-01
    // to 0001-01-01 are 63177062400 - 63113904000 = 63158400 seconds, or 731 days, so year 0 is a
    // leap year. 2000 has a 29 February, 307 days before the reference date, while 1900-03-01
    // comes out right only if 1900 has none. Years may also carry a minus sign or a fifth digit,
    // and whitespace around the date is skipped.
    for (const auto& [text, seconds] : cases) {
        auto value = readOne("<date>" + text + "</date>");
        // The streamed text is evaluated only when the assertion fails, so error() is read just
        // when there is an error.
        ASSERT_TRUE(value.ok()) << text << ": " << value.error().message;
        // Has to stop the test on failure, since the next check dereferences the pointer.
        ASSERT_NE(value->date(), nullptr) << text;
        EXPECT_EQ(value->date()->secondsSinceReferenceDate, seconds) << text;
    }
}

TEST(XmlPlistReader, ReadsEveryValueForm) {
    // The expected arrays below list their values in the same order as the elements here, so a new
    // element needs its counterpart at the same index.
    const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<!-- a comment before the list -->
<plist version="1.0">
<dict>
	<key>integers</key>
	<array>
		<integer>0</integer><integer> -42 </integer><integer>+7</integer><integer>0x1F</integer><integer>0XfF</integer>
		<integer>-9223372036854775808</integer><integer>9223372036854775807</integer>
		<integer>9223372036854775808</integer><integer>18446744073709551615</integer>
	</array>
	<key>reals</key>
	<array>
		<real>2.5</real><real>-0.125</real><real>.5</real><real>7</real><real>1E3</real><real>1e-320</real>
		<real>1e500</real><real>-INF</real><real>infinity</real><real>nan</real>
	</array>
	<key>data</key>
	<array>
		<data>
		AAEC
		/w==
		</data>
		<data>AAE</data><data></data><data/>
	</array>
	<key>strings</key>
	<array>
		<string>a &lt;b&gt; &amp; &quot;c&quot; &#x1F600; &#233;</string>
		<string><![CDATA[<raw> & ]]>tail</string>
		<string>  spaced  </string><string/><string></string>
	</array>
	<key>booleans</key><array><true/><false/><true></true></array>
	<key>empty</key><array><dict/><array/><dict></dict></array>
	<key></key><string>empty key</string>
</dict>
</plist>)";
    auto value = readText(text);
    ASSERT_TRUE(value.ok()) << value.error().message;

    // Integers may have surrounding space, a plus sign or a hex prefix in either case: 0x1F is 31
    // and 0XfF is 255. The last two lie above INT64_MAX and must stay unsigned: 2^63 forced into a
    // signed 64-bit value would turn into INT64_MIN, which is why its sign is checked separately
    // at index 7.
    Array integers{Value(0), Value(-42), Value(7), Value(31), Value(255), Value(INT64_MIN), Value(INT64_MAX),
                   Value(Integer::fromUnsigned(1ull << 63)), Value(Integer::fromUnsigned(UINT64_MAX))};
    // 1e-320 is below the normal range of a double but must not collapse to zero, and 1e500 is too
    // large and becomes infinity instead of an error. The NaN entry needs a comparison that takes
    // two NaNs as the same, which == on doubles does not.
    Array reals{Value(2.5), Value(-0.125), Value(0.5), Value(7.0), Value(1000.0), Value(1e-320), Value(HUGE_VAL),
                Value(-HUGE_VAL), Value(HUGE_VAL), Value(std::nan(""))};
    // Line breaks and tabs inside base64 are skipped, so AAEC and /w== join into 00 01 02 FF. AAE
    // has no padding, yet its 18 bits still yield the two bytes 00 01, with two bits left over.
    Array data{Value(Data{0, 1, 2, 0xFF}), Value(Data{0, 1}), Value(Data{}), Value(Data{})};
    // Entities and character references are resolved, hex and decimal alike: &#233; is é. CDATA
    // keeps its markup characters as they are and joins the text after it into one string. Spaces
    // are part of a string, unlike around an integer.
    Array strings{Value("a <b> & \"c\" 😀 é"), Value("<raw> & tail"), Value("  spaced  "), Value(""), Value("")};
    Dictionary expected;
    expected.append("integers", Value(integers));
    expected.append("reals", Value(reals));
    expected.append("data", Value(data));
    expected.append("strings", Value(strings));
    expected.append("booleans", Value(Array{Value(true), Value(false), Value(true)}));
    expected.append("empty", Value(Array{Value(Dictionary{}), Value(Array{}), Value(Dictionary{})}));
    // An empty key is a key like others and keeps its value.
    expected.append("", Value("empty key"));
    // An empty result means no difference, so a failure prints the difference that was found.
    EXPECT_EQ(testing::firstDifference(*value, Value(expected)), "");
    // Signed and unsigned are told apart, which deep equality does not check.
    EXPECT_FALSE(value->dictionary()->find("integers")->array()->at(7).integer()->isNegative());

    // A bare value as the document, and a document in UTF-16 with its byte-order mark.
    auto bare = readText("<array><integer>1</integer></array>");
    ASSERT_TRUE(bare.ok()) << bare.error().message;
    EXPECT_TRUE(testing::identical(*bare, Value(Array{Value(1)})));
    const std::u16string wide = u"\uFEFF<plist><string>壁紙</string></plist>";
    Bytes utf16;
    // Writing the low byte first gives little-endian UTF-16, and the mark U+FEFF goes out as FF
    // FE. The text has no encoding declaration, so the mark is what tells the reader the byte
    // order.
    for (char16_t unit : wide) {
        utf16.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        utf16.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    auto fromUtf16 = readXml(utf16);
    ASSERT_TRUE(fromUtf16.ok()) << fromUtf16.error().message;
    EXPECT_TRUE(testing::identical(*fromUtf16, Value("壁紙")));
}

TEST(XmlPlistReader, RefusesWhatIsMalformedWithAClearMessage) {
    // Each text is paired with a fragment that its message must hold. The integer limits are tried
    // one step outside: 2^64 above and -2^63 - 1 below. In base64, a lone "A" gives 6 bits and no
    // whole byte, "AA=A" goes on after the padding, and "AA=" is padded only halfway, although
    // leaving the padding out altogether is accepted. A repeated key is an error, so neither value
    // silently wins. XML lets a parser pass over an undeclared entity when an external DTD is
    // named; here it must be an error even so.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "no element found"},
        {"not a plist", "syntax error"},
        {"<plist><array><string>a</array></plist>", "mismatched tag"},
        {"<plist><dict><integer>1</integer></dict></plist>", "has no key before it"},
        {"<plist><dict><key>a</key></dict></plist>", "the key \"a\" has no value"},
        {"<plist><dict><key>a</key><key>b</key><true/></dict></plist>", "the key \"a\" has no value"},
        {"<plist><dict><key>a</key><true/><key>a</key><false/></dict></plist>", "holds the key \"a\" twice"},
        {"<plist><array><key>a</key></array></plist>", "a <key> outside a dictionary"},
        {"<plist><true/><false/></plist>", "more than one value"},
        {"<plist></plist>", "holds no value"},
        {"<plist><set/></plist>", "unknown element <set>"},
        {"<plist><array>stray<true/></array></plist>", "text \"stray\" outside a value"},
        {"<plist><string><b/></string></plist>", "a <b> element inside <string>"},
        {"<plist><true>yes</true></plist>", "holds text"},
        {"<plist><integer>12a</integer></plist>", "is not an integer"},
        {"<plist><integer></integer></plist>", "is not an integer"},
        {"<plist><integer>0x</integer></plist>", "is not an integer"},
        {"<plist><integer>--1</integer></plist>", "is not an integer"},
        {"<plist><integer>18446744073709551616</integer></plist>", "out of the 64-bit range"},
        {"<plist><integer>-9223372036854775809</integer></plist>", "out of the 64-bit range"},
        {"<plist><real>1.2.3</real></plist>", "is not a number"},
        {"<plist><real>0x10</real></plist>", "is not a number"},
        {"<plist><real></real></plist>", "is not a number"},
        {"<plist><date>2001-13-01T00:00:00Z</date></plist>", "is not a date"},
        {"<plist><date>2001-02-29T00:00:00Z</date></plist>", "is not a date"},
        {"<plist><date>2001-01-01T24:00:00Z</date></plist>", "is not a date"},
        {"<plist><date>2001-01-01T00:00:00</date></plist>", "is not a date"},
        {"<plist><date>2001-01-01T00:00:00.5Z</date></plist>", "is not a date"},
        {"<plist><date>2001-01-01</date></plist>", "is not a date"},
        {"<plist><data>A</data></plist>", "is not base64"},
        {"<plist><data>AA=A</data></plist>", "is not base64"},
        {"<plist><data>AA=</data></plist>", "is not base64"},
        {"<plist><data>A@AA</data></plist>", "is not base64"},
        {"<plist><true/></plist><plist><true/></plist>", "junk after document element"},
        {"<!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><string>&a;</string></plist>", "declares the entity \"a\""},
        {"<!DOCTYPE plist SYSTEM \"x.dtd\"><plist><string>&b;</string></plist>", "\"b\" is not defined"},
        {"bplist00", "is a binary property list"},
    };
    for (const auto& [text, fragment] : cases) {
        auto result = readText(text);
        // Stops here if the text was accepted, because the checks after it read the error.
        ASSERT_FALSE(result.ok()) << text;
        EXPECT_NE(result.error().message.find("Invalid XML property list: "), std::string::npos) << result.error().message;
        // Searches for the fragment instead of comparing whole messages, which can hold further
        // details such as the line number.
        EXPECT_NE(result.error().message.find(fragment), std::string::npos) << text << " -> " << result.error().message;
    }
    auto lined = readText("<plist>\n<array>\n<integer>x</integer>\n</array>\n</plist>");
    ASSERT_FALSE(lined.ok());
    EXPECT_NE(lined.error().message.find("(line 3)"), std::string::npos) << lined.error().message;
}

TEST(XmlPlistReader, NestingStopsWhereTheBinaryReaderStops) {
    // Opens and closes the same number of arrays, so depth is the only thing that can be wrong
    // with the text.
    auto nested = [](int levels) {
        std::string text = "<plist>";
        for (int i = 0; i < levels; ++i) text += "<array>";
        for (int i = 0; i < levels; ++i) text += "</array>";
        return text + "</plist>";
    };
    // The limit counts nested values and not the <plist> root: 512 arrays pass although they make
    // 513 open elements, and one more array is refused.
    EXPECT_TRUE(readText(nested(512)).ok());
    auto deep = readText(nested(513));
    ASSERT_FALSE(deep.ok());
    EXPECT_NE(deep.error().message.find("nested too deeply"), std::string::npos) << deep.error().message;
}

}  // namespace
}  // namespace orvane::plist
