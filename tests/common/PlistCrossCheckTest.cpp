// Our binary codec against two independent implementations on this machine: Python's
// plistlib and libplist. What we write must read back identically with them, and what they
// write must read identically with ours.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/BinaryPlist.h"
#include "common/LibplistBridge.h"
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
    // Each value becomes a pair of a kind tag and its content, so an integer 1 and a real 1.0
    // differ even where JSON would compare them as equal.
    switch (v.kind()) {
        case Kind::Boolean: return Json::array({"bool", *v.boolean()});
        case Kind::Integer: {
            const Integer& i = *v.integer();
            // Non-negative integers are printed from the unsigned bits, because values from 2^63
            // up do not fit a signed 64-bit type. Decimal text also spares the JSON parser on
            // either side from having to hold them as numbers.
            return Json::array({"int", i.isNegative() ? std::to_string(i.signedValue()) : std::to_string(i.bits)});
        }
        case Kind::Real: return Json::array({"real", hexBits(*v.real())});
        case Kind::Date: return Json::array({"date", hexBits(v.date()->secondsSinceReferenceDate)});
        case Kind::Data: {
            std::string hex;
            for (std::uint8_t b : *v.data()) {
                static const char digits[] = "0123456789abcdef";
                // The high half of the byte comes first, so 0xAB gives "ab" and a zero byte still
                // gives two digits.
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
            // Entries are listed as an array of key and value pairs, not as a JSON object, so that
            // a difference in key order shows up in the comparison.
            for (const auto& [key, item] : *v.dictionary()) entries.push_back(Json::array({key, canonical(item)}));
            return Json::array({"dict", entries});
        }
    }
    return {};
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields no bytes, which the callers then see as a failed read of
    // the property list.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

class PlistCrossCheck : public ::testing::Test {
protected:
    // Runs plistlib over the files; returns one canonical line per file.
    std::vector<Json> runPlistlib(const std::vector<fs::path>& files) {
        // Besides printing its lines, the script leaves its own rewritten copies next to each
        // input, with .py.bplist and .py.xml appended to the name. The test below reads those, so
        // it must call this first.
        const auto output = test::runPythonOracle(ORVANE_SOURCE_DIR "/tests/common/plist_oracle.py", files);
        EXPECT_TRUE(output) << "plistlib failed";
        std::vector<Json> lines;
        // When the script fails, the list stays empty and the caller's size check stops the test
        // before it indexes into it.
        for (const std::string& line : output.value_or(std::vector<std::string>{})) lines.push_back(Json::parse(line));
        return lines;
    }

    test::TemporaryFolder temporary_;
    const fs::path dir_ = temporary_.path();
};

std::vector<Value> samples(const testing::SampleOptions& options) {
    std::vector<Value> out{testing::everyKindSample(options)};
    // Fixed seeds give the same trees on every run. Seeds 100 to 111 add twelve random trees to
    // the one with every kind, thirteen in all.
    for (std::uint32_t seed = 100; seed < 112; ++seed) out.push_back(testing::randomSample(seed, options));
    return out;
}

TEST_F(PlistCrossCheck, PlistlibReadsWhatWeWriteAndWeReadWhatItWrites) {
    const testing::SampleOptions binaryOptions;
    const testing::SampleOptions xmlOptions{.uids = false, .fractionalDates = false};
    std::vector<Value> trees = samples(binaryOptions);
    // The trees that XML can hold go after the binary ones. Both calls return thirteen trees, so
    // the 26 split exactly in half, and the XML check below relies on that.
    for (Value& tree : samples(xmlOptions)) trees.push_back(std::move(tree));

    std::vector<fs::path> files;
    for (std::size_t i = 0; i < trees.size(); ++i) {
        auto bytes = writeBinary(trees[i]);
        ASSERT_TRUE(bytes.ok()) << bytes.error().message;
        files.push_back(dir_ / ("tree" + std::to_string(i) + ".bplist"));
        writeFile(files.back(), *bytes);
    }
    const std::vector<Json> read = runPlistlib(files);
    // Results are matched to trees by index, so a missing line must end the test here.
    ASSERT_EQ(read.size(), trees.size());
    for (std::size_t i = 0; i < trees.size(); ++i) {
        EXPECT_EQ(read[i], canonical(trees[i])) << "plistlib read tree " << i << " differently";

        auto ours = readBinary(readFile(files[i].string() + ".py.bplist"));
        ASSERT_TRUE(ours.ok()) << ours.error().message;
        // firstDifference returns the path of the first mismatch, which makes a failure show where
        // the trees part. It also compares key order and the exact bits of reals and dates.
        EXPECT_EQ(testing::firstDifference(*ours, trees[i]), "") << "plistlib's binary of tree " << i;

        const fs::path xml = files[i].string() + ".py.xml";
        // Indexes 13 to 25 are the trees made without UIDs and fractional dates. Only for these
        // must the XML copy exist and read back identically.
        if (i >= trees.size() / 2) {
            ASSERT_TRUE(fs::exists(xml));
            auto fromXml = readAny(readFile(xml));
            ASSERT_TRUE(fromXml.ok()) << fromXml.error().message;
            EXPECT_EQ(testing::firstDifference(*fromXml, trees[i]), "") << "plistlib's XML of tree " << i;
        }
    }
}

TEST_F(PlistCrossCheck, LibplistReadsWhatWeWriteAndWeReadWhatItWrites) {
    // libplist keeps dates as whole microseconds, which the samples' fractions are, and it
    // misreads negative dates with a fraction (-0.5 comes back as 0.5), so those are left out.
    for (const Value& tree : samples({.negativeFractions = false})) {
        // Our bytes are read by libplist first, then libplist's bytes by our reader. Each
        // direction is compared with the original tree, so an error shared by one writer and its
        // own reader cannot hide.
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
    // The XML round trip needs trees without UIDs and fractional dates, which the format cannot
    // express.
    for (const Value& tree : samples({.uids = false, .fractionalDates = false})) {
        auto xml = writeWithLibplist(tree, LibplistFormat::Xml);
        ASSERT_TRUE(xml.ok()) << xml.error().message;
        auto back = readAny(*xml);
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_EQ(testing::firstDifference(*back, tree), "");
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
    // Dates count seconds from the start of 2001 in UTC, so midnight on 2 January is 86400. The
    // base64 text AAE= decodes to the bytes 00 and 01. Key "b" was appended before "a" because
    // identical also compares order.
    expected.append("a", Value(Array{Value(true), Value(2.5), Value(Date{86400}), Value(Data{0, 1}), Value("é")}));
    EXPECT_TRUE(testing::identical(*value, Value(expected)));

    // The malformed inputs include a dictionary value without a key, a string element closed by
    // the wrong tag, and a binary header with nothing after it.
    for (const std::string bad : {"", "not a plist", "<plist><dict><integer>1</integer></dict></plist>",
                                  "<plist><array><string>a</array></plist>", "bplist00"}) {
        auto result = readAny(Bytes(bad.begin(), bad.end()));
        EXPECT_FALSE(result.ok()) << bad;
    }
}

}  // namespace
}  // namespace orvane::plist
