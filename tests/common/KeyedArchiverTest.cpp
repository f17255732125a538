// Keyed archives of our own classes, read back by Python's plistlib alone.

#include "common/KeyedArchiver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "tests/fixtures/KeyedArchiveReader.h"

namespace orvane::keyed {
namespace {

using nlohmann::json;

// An object of a test class whose encoding the test writes.
class Carrier final : public ArchivableObject {
public:
    Carrier(std::string name, std::function<void(KeyedArchiver&)> body, bool secure = true)
        : name_(std::move(name)), body_(std::move(body)), secure_(secure) {}
    std::string_view className() const override { return name_; }
    // The chain runs from the object's own class up to the root class, and the first test expects
    // it back in this order under "$classes".
    std::vector<std::string> classChain() const override { return {name_, "TestBase", "NSObject"}; }
    bool supportsSecureCoding() const override { return secure_; }
    // The pointer is dereferenced unchecked, so a Carrier can be encoded only with a coder whose
    // keyedArchiver() returns an archiver.
    void encode(Coder& coder) const override { body_(*coder.keyedArchiver()); }

private:
    std::string name_;
    // Bodies that capture by reference run only while archivedData works, so whatever they capture
    // must still be alive at that point.
    std::function<void(KeyedArchiver&)> body_;
    bool secure_;
};

std::vector<std::uint8_t> archive(const ArchivableObject& root) {
    auto data = KeyedArchiver::archivedData(root, /*requiringSecureCoding=*/true);
    EXPECT_TRUE(data.ok()) << (data ? "" : data.error().message);
    // A function that returns a value cannot use ASSERT, so a failure is recorded above and an
    // empty vector goes on to the reader.
    return data ? *data : std::vector<std::uint8_t>{};
}

TEST(KeyedArchiver, PlistlibRebuildsTheRootObjectWithItsValuesAndObjects) {
    const plist::Dictionary tree{
        {"name", "Dünen"},
        {"count", 3},
        {"negative", -40},
        {"ratio", 1.5},
        {"on", true},
        {"off", false},
        {"bytes", plist::Data{0x00, 0x7f, 0xff}},
        {"when", plist::Date{100.25}},
        {"list", plist::Array{"a", plist::Dictionary{{"nested", plist::Array{}}}, plist::Dictionary{}}},
    };
    const Carrier child("TestChild", [](KeyedArchiver& archiver) { archiver.encodeObject("label", "x"); });
    // The nested object goes through the same encodeObject call as the plain tree, and its own
    // body runs in turn to write "label".
    const Carrier root("TestRoot", [&](KeyedArchiver& archiver) {
        archiver.encodeObject("tree", tree);
        archiver.encodeObject("child", child);
    });

    const json read = test::readKeyedArchiveWithPlistlib(archive(root));
    EXPECT_EQ(read["archiver"], "NSKeyedArchiver");
    EXPECT_EQ(read["version"], 100000);
    EXPECT_EQ(read["nullFirst"], true);
    // nlohmann::json turns a braced list into an object when each element is a pair starting with
    // a string, and into an array otherwise. The lists inside the tree use json::array to settle
    // the choice. Objects compare without regard to key order, so order is not checked here.
    const json expected = {
        {"$class", "TestRoot"},
        {"$classes", {"TestRoot", "TestBase", "NSObject"}},
        {"tree",
         {{"name", "Dünen"},
          {"count", 3},
          {"negative", -40},
          {"ratio", 1.5},
          {"on", true},
          {"off", false},
          {"bytes", {{"$data", "007fff"}}},
          {"when", {{"$date", 100.25}}},
          {"list", json::array({"a", {{"nested", json::array()}}, json::object()})}}},
        {"child", {{"$class", "TestChild"}, {"$classes", {"TestChild", "TestBase", "NSObject"}}, {"label", "x"}}},
    };
    EXPECT_EQ(read["root"], expected) << read["root"].dump(2);
}

TEST(KeyedArchiver, EqualStringsNumbersAndDataAreStoredOnceAndKindsStayApart) {
    const plist::Dictionary tree{
        {"k", plist::Array{"same", "same", "same", 1, 1, true, 1.0, plist::Data{1}, plist::Data{1}}},
    };
    const Carrier root("TestRoot", [&](KeyedArchiver& archiver) { archiver.encodeObject("k", tree); });
    const json read = test::readKeyedArchiveWithPlistlib(archive(root));
    // "$null", the root and its class, the dictionary and NSDictionary, "k", the array and
    // NSArray, then "same", 1, true, 1.0 and the data once each.
    EXPECT_EQ(read["objectCount"], 13);
    // nlohmann::json treats 1 and 1.0 as equal, so this comparison alone would not notice if the
    // two were merged. The object count above does, since sharing one object between them would
    // give 12.
    EXPECT_EQ(read["root"]["k"]["k"], json::array({"same", "same", "same", 1, 1, true, 1.0, {{"$data", "01"}},
                                                   {{"$data", "01"}}}));
}

TEST(KeyedArchiver, RefusesWhatTheArchiveCannotHold) {
    // The body encodes nothing, so the refusal can come only from the class reporting no secure
    // coding. The same object is accepted below once the requirement is dropped.
    const Carrier insecure("TestRoot", [](KeyedArchiver&) {}, /*secure=*/false);
    auto refused = KeyedArchiver::archivedData(insecure, /*requiringSecureCoding=*/true);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("TestRoot does not adopt secure coding"), std::string::npos);
    EXPECT_TRUE(KeyedArchiver::archivedData(insecure, /*requiringSecureCoding=*/false).ok());

    const Carrier withUid("TestRoot", [](KeyedArchiver& archiver) {
        // The body returns nothing, so a value refused during encoding has to surface in the
        // result of archivedData. The UID sits inside an array, which means nested values must be
        // checked too.
        archiver.encodeObject("reference", plist::Array{plist::Uid{1}});
    });
    auto uid = KeyedArchiver::archivedData(withUid, false);
    ASSERT_FALSE(uid.ok());
    EXPECT_NE(uid.error().message.find("UID"), std::string::npos) << uid.error().message;

    // The bytes ff and fe never occur in valid UTF-8, so this text has no valid string form.
    const Carrier badText("TestRoot", [](KeyedArchiver& archiver) { archiver.encodeObject("text", "\xff\xfe"); });
    EXPECT_FALSE(KeyedArchiver::archivedData(badText, false).ok());
}

}  // namespace
}  // namespace orvane::keyed
