// Our codecs against two independent implementations on this machine: Python's plistlib and
// libplist. What we write must read back identically with them, what they write must read
// identically with ours, and XML that nobody of us wrote must read the same with plistlib
// and with our reader.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "common/BinaryPlist.h"
#include "tests/fixtures/LibplistBridge.h"
#include "common/XmlPlist.h"
#include "tests/common/PlistSamples.h"
#include "tests/fixtures/PythonOracle.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::plist {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::ordered_json;

std::string hexBits(double v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
    return text;
}

// The same canonical form that plist_oracle.py prints.
Json canonical(const Value& v) {
    switch (v.kind()) {
        case Kind::Boolean: return Json::array({"bool", *v.boolean()});
        case Kind::Integer: {
            const Integer& i = *v.integer();
            return Json::array({"int", i.isNegative() ? std::to_string(i.signedValue()) : std::to_string(i.bits)});
        }
        case Kind::Real: return Json::array({"real", hexBits(*v.real())});
        case Kind::Date: return Json::array({"date", hexBits(v.date()->secondsSinceReferenceDate)});
        case Kind::Data: {
            std::string hex;
            for (std::uint8_t b : *v.data()) {
                static const char digits[] = "0123456789abcdef";
                hex += digits[b >> 4];
                hex += digits[b & 15];
            }
            return Json::array({"data", hex});
        }
        case Kind::String: return Json::array({"string", *v.string()});
        case Kind::Uid: return Json::array({"uid", std::to_string(v.uid()->value)});
        case Kind::Array: {
            Json items = Json::array();
            for (const Value& item : *v.array()) items.push_back(canonical(item));
            return Json::array({"array", items});
        }
        case Kind::Dictionary: {
            Json entries = Json::array();
            for (const auto& [key, item] : *v.dictionary()) entries.push_back(Json::array({key, canonical(item)}));
            return Json::array({"dict", entries});
        }
    }
    return {};
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

class PlistCrossCheck : public ::testing::Test {
protected:
    // Runs plistlib over the files; returns one canonical line per file.
    std::vector<Json> runPlistlib(const std::vector<fs::path>& files) {
        const auto output = test::runPythonOracle(ORVANE_SOURCE_DIR "/tests/common/plist_oracle.py", files);
        EXPECT_TRUE(output) << "plistlib failed";
        std::vector<Json> lines;
        for (const std::string& line : output.value_or(std::vector<std::string>{})) lines.push_back(Json::parse(line));
        return lines;
    }

    test::TemporaryFolder temporary_;
    const fs::path dir_ = temporary_.path();
};

std::vector<Value> samples(const testing::SampleOptions& options) {
    std::vector<Value> out{testing::everyKindSample(options)};
    for (std::uint32_t seed = 100; seed < 112; ++seed) out.push_back(testing::randomSample(seed, options));
    return out;
}

TEST_F(PlistCrossCheck, PlistlibReadsWhatWeWriteAndWeReadWhatItWrites) {
    const testing::SampleOptions binaryOptions;
    const testing::SampleOptions xmlOptions{.uids = false, .fractionalDates = false};
    std::vector<Value> trees = samples(binaryOptions);
    for (Value& tree : samples(xmlOptions)) trees.push_back(std::move(tree));

    std::vector<fs::path> files;
    for (std::size_t i = 0; i < trees.size(); ++i) {
        auto bytes = writeBinary(trees[i]);
        ASSERT_TRUE(bytes.ok()) << bytes.error().message;
        files.push_back(dir_ / ("tree" + std::to_string(i) + ".bplist"));
        writeFile(files.back(), *bytes);
    }
    const std::vector<Json> read = runPlistlib(files);
    ASSERT_EQ(read.size(), trees.size());
    for (std::size_t i = 0; i < trees.size(); ++i) {
        EXPECT_EQ(read[i], canonical(trees[i])) << "plistlib read tree " << i << " differently";

        auto ours = readBinary(readFile(files[i].string() + ".py.bplist"));
        ASSERT_TRUE(ours.ok()) << ours.error().message;
        EXPECT_EQ(testing::firstDifference(*ours, trees[i]), "") << "plistlib's binary of tree " << i;

        const fs::path xml = files[i].string() + ".py.xml";
        if (i >= trees.size() / 2) {
            ASSERT_TRUE(fs::exists(xml));
            auto fromXml = readAny(readFile(xml));
            ASSERT_TRUE(fromXml.ok()) << fromXml.error().message;
            EXPECT_EQ(testing::firstDifference(*fromXml, trees[i]), "") << "plistlib's XML of tree " << i;
        }
    }
}

TEST_F(PlistCrossCheck, LibplistReadsWhatWeWriteAndWeReadWhatItWrites) {
    // libplist keeps dates as whole microseconds, which the samples' fractions are, it misreads
    // negative dates with a fraction (-0.5 comes back as 0.5), and it holds dates in 32-bit
    // seconds, so those are left out.
    for (const Value& tree : samples({.negativeFractions = false, .farDates = false})) {
        auto ours = writeBinary(tree);
        ASSERT_TRUE(ours.ok()) << ours.error().message;
        auto theirs = readWithLibplist(*ours);
        ASSERT_TRUE(theirs.ok()) << theirs.error().message;
        EXPECT_EQ(testing::firstDifference(*theirs, tree), "");

        auto libplistBinary = writeWithLibplist(tree, LibplistFormat::Binary);
        ASSERT_TRUE(libplistBinary.ok()) << libplistBinary.error().message;
        auto back = readBinary(*libplistBinary);
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_EQ(testing::firstDifference(*back, tree), "");
    }
    for (const Value& tree : samples({.uids = false, .fractionalDates = false, .farDates = false})) {
        auto xml = writeWithLibplist(tree, LibplistFormat::Xml);
        ASSERT_TRUE(xml.ok()) << xml.error().message;
        auto back = readAny(*xml);
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_EQ(testing::firstDifference(*back, tree), "");
    }
}

// A random XML property list in the forms the format allows and writers use: with or without
// the declaration and document type, comments, indentation or none, empty elements written
// both ways, text with entities, character references and CDATA, decimal and hexadecimal
// integers at the 64-bit limits, reals in several notations and the special values, dates of
// every year from 1 to 9999, and base64 wrapped and indented at random widths.
class XmlGenerator {
public:
    explicit XmlGenerator(std::uint32_t seed) : rng_(seed) {}

    std::string document() {
        std::string out;
        if (pick(3) != 0) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        if (pick(2) == 0)
            out += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
        if (pick(4) == 0) out += "<!-- generated -->\n";
        out += "<plist version=\"1.0\">" + space(0);
        out += pick(4) == 0 ? value(1) : dictionary(1);
        return out + space(0) + "</plist>\n";
    }

private:
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    std::uint64_t wide() { return std::uint64_t{rng_()} << 32 | rng_(); }

    std::string space(int depth) {
        switch (pick(4)) {
            case 0: return "";
            case 1: return "\n" + std::string(static_cast<std::size_t>(depth), '\t');
            case 2: return " ";
            default: return "\n" + std::string(static_cast<std::size_t>(depth) * 2, ' ');
        }
    }

    std::string text() {
        static const char* const pieces[] = {"a", "Z", "0", " ", "é", "ß", "壁紙", "😀", "/", "\\", "\"", "'",
                                             "&", "<", ">", "]]", "\t", "\n", "key", "  "};
        std::string raw;
        const int n = pick(12);
        for (int i = 0; i < n; ++i) raw += pieces[pick(20)];
        if (pick(5) == 0 && raw.find("]]>") == std::string::npos) return "<![CDATA[" + raw + "]]>";
        std::string out;
        for (char c : raw) {
            switch (c) {
                case '&': out += pick(2) ? "&amp;" : "&#38;"; break;
                case '<': out += pick(2) ? "&lt;" : "&#x3C;"; break;
                case '>': out += pick(2) ? "&gt;" : ">"; break;
                case '"': out += pick(2) ? "&quot;" : "\""; break;
                case 'a': out += pick(4) ? "a" : "&#97;"; break;
                default: out += c;
            }
        }
        return out;
    }

    std::string leafElement(const std::string& name, const std::string& content) {
        if (content.empty() && pick(2) == 0) return "<" + name + "/>";
        return "<" + name + ">" + content + "</" + name + ">";
    }

    std::string integer() {
        static const char* const limits[] = {"0", "-1", "9223372036854775807", "-9223372036854775808",
                                             "9223372036854775808", "18446744073709551615", "0x7FFFFFFFFFFFFFFF",
                                             "0xffffffffffffffff", "0X10"};
        std::string body;
        switch (pick(4)) {
            case 0: body = limits[pick(9)]; break;
            case 1: body = std::to_string(static_cast<std::int64_t>(wide())); break;
            case 2: {
                char hex[24];
                std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(wide() >> pick(60)));
                body = hex;
                break;
            }
            default: body = (pick(3) == 0 ? "+" : "") + std::to_string(pick(100000)); break;
        }
        // plistlib looks for the hexadecimal prefix before it trims white space.
        const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
        return !hex && pick(5) == 0 ? " " + body + "\n" : body;
    }

    std::string real() {
        static const char* const special[] = {"inf", "-inf", "nan", "Infinity", "-Infinity", "0.0", "-0.0",
                                              "1e308", "2.2250738585072014e-308", "4.9e-324", ".5", "5.", "1E+2"};
        if (pick(4) == 0) return special[pick(13)];
        const double v = std::ldexp(static_cast<double>(static_cast<std::int64_t>(wide())), pick(120) - 90);
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, pick(2) ? "%.17g" : "%.6e", v);
        return buffer;
    }

    std::string date() {
        static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const int year = 1 + pick(9999);
        const int month = 1 + pick(12);
        const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        const int day = 1 + pick(lengths[month - 1] + (month == 2 && leap ? 1 : 0));
        char buffer[80];
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, pick(24), pick(60),
                      pick(60));
        return buffer;
    }

    std::string data(int depth) {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(pick(80)));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng_());
        std::string encoded;
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            std::uint32_t group = std::uint32_t{bytes[i]} << 16;
            if (i + 1 < bytes.size()) group |= std::uint32_t{bytes[i + 1]} << 8;
            if (i + 2 < bytes.size()) group |= bytes[i + 2];
            encoded += alphabet[group >> 18 & 63];
            encoded += alphabet[group >> 12 & 63];
            encoded += i + 1 < bytes.size() ? alphabet[group >> 6 & 63] : '=';
            encoded += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
        }
        const std::size_t width = static_cast<std::size_t>(4 + pick(76));
        std::string out;
        for (std::size_t i = 0; i < encoded.size(); i += width) out += space(depth) + encoded.substr(i, width);
        return out.empty() ? out : out + space(depth);
    }

    std::string value(int depth) {
        switch (depth > 5 ? 2 + pick(7) : pick(9)) {
            case 0: return dictionary(depth);
            case 1: return array(depth);
            case 2: return leafElement("string", text());
            case 3: return leafElement("integer", integer());
            case 4: return leafElement("real", real());
            case 5: return leafElement("date", date());
            case 6: return leafElement("data", data(depth + 1));
            case 7: return pick(2) ? "<true/>" : "<true></true>";
            default: return pick(2) ? "<false/>" : "<false></false>";
        }
    }

    std::string dictionary(int depth) {
        const int n = pick(7);
        if (n == 0) return pick(2) ? "<dict/>" : "<dict>" + space(depth) + "</dict>";
        std::string out = "<dict>";
        for (int i = 0; i < n; ++i) {
            out += space(depth + 1) + leafElement("key", text() + "#" + std::to_string(i));
            if (pick(8) == 0) out += "<!-- note -->";
            out += space(depth + 1) + value(depth + 1);
        }
        return out + space(depth) + "</dict>";
    }

    std::string array(int depth) {
        const int n = pick(7);
        if (n == 0) return pick(2) ? "<array/>" : "<array></array>";
        std::string out = "<array>";
        for (int i = 0; i < n; ++i) out += space(depth + 1) + value(depth + 1);
        return out + space(depth) + "</array>";
    }

    std::mt19937 rng_;
};

TEST_F(PlistCrossCheck, PlistlibAndWeReadGeneratedXmlAlike) {
    std::vector<fs::path> files;
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        const std::string text = XmlGenerator(seed).document();
        files.push_back(dir_ / ("generated" + std::to_string(seed) + ".xml"));
        writeFile(files.back(), Bytes(text.begin(), text.end()));
    }
    const std::vector<Json> theirs = runPlistlib(files);
    ASSERT_EQ(theirs.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto ours = readXml(readFile(files[i]));
        ASSERT_TRUE(ours.ok()) << files[i] << ": " << ours.error().message;
        EXPECT_EQ(canonical(*ours), theirs[i]) << files[i];
    }
}

TEST(XmlPlist, ReadsXmlAndRefusesWhatIsNotAPropertyList) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>b</key><integer>-3</integer><key>a</key><array><true/><real>2.5</real>"
        "<date>2001-01-02T00:00:00Z</date><data>AAE=</data><string>é</string></array></dict></plist>";
    auto value = readAny(Bytes(text.begin(), text.end()));
    ASSERT_TRUE(value.ok()) << value.error().message;
    Dictionary expected;
    expected.append("b", Value(-3));
    expected.append("a", Value(Array{Value(true), Value(2.5), Value(Date{86400}), Value(Data{0, 1}), Value("é")}));
    EXPECT_TRUE(testing::identical(*value, Value(expected)));

    for (const std::string bad : {"", "not a plist", "<plist><dict><integer>1</integer></dict></plist>",
                                  "<plist><array><string>a</array></plist>", "bplist00"}) {
        auto result = readAny(Bytes(bad.begin(), bad.end()));
        EXPECT_FALSE(result.ok()) << bad;
    }
}

}  // namespace
}  // namespace orvane::plist
