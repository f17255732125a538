/*
 * Checks reading and writing of dictionary files on disk. A table runs good, missing, unparseable
 * and non-dictionary files through reading policies of rising leniency and compares each outcome,
 * an expected dictionary or an error. A second test writes a file into folders that do not exist
 * yet, then inspects its raw bytes and permission bits before reading it back.
 */
#include "common/PlistFile.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/BinaryPlist.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using plist::DictionaryFilePolicy;

TEST(PlistFile, EachPolicyOnMissingDamagedAndForeignFiles) {
    const test::TemporaryFolder folder;
    const plist::Dictionary values{{"key", "value"}};
    ASSERT_TRUE(plist::writeDictionaryFile(folder / "good.plist", values).ok());
    std::ofstream(folder / "garbage.plist") << "not a property list";
    // This is a well-formed property list whose root is an array, so it parses and fails only on
    // the demand for a dictionary.
    std::ofstream(folder / "array.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>";
    const auto xml = folder / "xml.plist";
    std::ofstream(xml) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>key</key><string>value</string></dict></plist>";

    const DictionaryFilePolicy strict;
    // Only a missing file reads as empty here. Damaged files still fail, which keeps the two
    // settings independent.
    const DictionaryFilePolicy missingEmpty{.missing = DictionaryFilePolicy::Missing::readsAsEmpty};
    const DictionaryFilePolicy lenient{.missing = DictionaryFilePolicy::Missing::readsAsEmpty,
                                       .damaged = DictionaryFilePolicy::Damaged::readsAsEmpty};
    struct Case {
        const char* file;
        DictionaryFilePolicy policy;
        std::optional<plist::Dictionary> expected;  // nothing: the read fails
    };
    const std::vector<Case> cases = {
        {"good.plist", strict, values},
        {"xml.plist", strict, values},
        {"absent.plist", strict, std::nullopt},
        {"absent.plist", missingEmpty, plist::Dictionary{}},
        {"garbage.plist", missingEmpty, std::nullopt},
        {"array.plist", missingEmpty, std::nullopt},
        {"garbage.plist", lenient, plist::Dictionary{}},
        {"array.plist", lenient, plist::Dictionary{}},
    };
    for (const auto& c : cases) {
        // The loop shares its checks between all cases, so the trace names the file in a failure
        // message.
        SCOPED_TRACE(c.file);
        auto read = plist::readDictionaryFile(folder / c.file, c.policy);
        if (c.expected) {
            ASSERT_TRUE(read.ok()) << read.error().message;
            EXPECT_TRUE(*read == *c.expected);
        } else {
            ASSERT_FALSE(read.ok());
            EXPECT_NE(read.error().message.find(c.file), std::string::npos) << read.error().message;
        }
    }
    // Both files fail under the default policy, but the code separates a list with the wrong root
    // from text that cannot be parsed at all.
    EXPECT_EQ(plist::readDictionaryFile(folder / "array.plist").error().code, plist::kRootNotADictionary);
    EXPECT_NE(plist::readDictionaryFile(folder / "garbage.plist").error().code, plist::kRootNotADictionary);
}

TEST(PlistFile, WritesBinaryIntoANewFolderWithTheGivenMode) {
    const test::TemporaryFolder folder;
    const auto file = folder / "new/deeper/values.plist";
    const plist::Dictionary values{{"n", std::int64_t{7}}};
    ASSERT_TRUE(plist::writeDictionaryFile(file, values, {.mode = 0600}).ok());
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(plist::isBinaryPlist(bytes));
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also carries, leaving just the permissions to
    // compare with the requested 0600.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    auto back = plist::readDictionaryFile(file);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(*back == values);
}

}  // namespace
}  // namespace orvane
