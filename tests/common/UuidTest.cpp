/*
 * Checks the text and random forms of a UUID. Parsing takes one layout only: 36 characters, hex
 * digits in either case, and hyphens after digits 8, 12, 16 and 20. Random values are checked for
 * their fixed bits and by a round trip through text.
 */
#include "common/Uuid.h"

#include <set>

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Uuid, ParsesOnlyCanonicalText) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Several refused texts still have 36 characters, so a length check alone is not enough: one
    // has a hyphen moved by a place, one a plus sign for a hyphen, and one hyphens where digits
    // belong.
    const Case cases[] = {
        {"37D8832A-2D66-02CA-B9F7-8F30A301B230", true},
        {"37d8832a-2d66-02ca-b9f7-8f30a301b230", true},
        {"37d8832A-2D66-02ca-B9F7-8f30a301b230", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"37D8832A2D6602CAB9F78F30A301B230", false},
        {"{37D8832A-2D66-02CA-B9F7-8F30A301B230}", false},
        {"37D8832A-2D66-02CA-B9F7-8F30A301B230\n", false},
        {"37D8832A-2D66-02CA-B9F7-8F30A301B23", false},
        {"37D8832A-2D66-02CA-B9F7-8F30A301B2300", false},
        {"37D8832A2-D66-02CA-B9F7-8F30A301B230", false},
        {"37D8832A-2D66-02CA-B9F7-8F30A301B23G", false},
        {"37D8832A-2D66-02CA-B9F7+8F30A301B230", false},
        {"37D8832A-2D66-02CA-B9F7-8F30A301B2 0", false},
        {"------------------------------------", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Uuid::isValidText(c.text), c.valid) << c.text;
}

TEST(Uuid, TextInBothCases) {
    const auto uuid = Uuid::parse("37d8832a-2d66-02CA-b9f7-8f30a301b230");
    ASSERT_TRUE(uuid.has_value());
    // Bytes follow the order of the text: the first two digits are byte 0, the last two byte 15.
    EXPECT_EQ(uuid->bytes()[0], 0x37);
    EXPECT_EQ(uuid->bytes()[15], 0x30);
    EXPECT_EQ(uuid->upperText(), "37D8832A-2D66-02CA-B9F7-8F30A301B230");
    EXPECT_EQ(uuid->lowerText(), "37d8832a-2d66-02ca-b9f7-8f30a301b230");
    EXPECT_EQ(Uuid::parse(uuid->upperText()), uuid);
}

TEST(Uuid, RandomIsVersion4AndUnique) {
    std::set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        const Uuid uuid = Uuid::random();
        // The version fills the high four bits of byte 6 and the variant, binary 10, the top two
        // bits of byte 8. In the text, byte 6 begins at index 14: 12 digits and 2 hyphens come
        // before it.
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
        const std::string text = uuid.upperText();
        EXPECT_EQ(text[14], '4');
        EXPECT_EQ(Uuid::parse(text), uuid);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace orvane
