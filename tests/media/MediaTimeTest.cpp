/*
 * Pins down the arithmetic of MediaTime, a fraction of value over timescale that can also be
 * invalid, indefinite or infinite. Tables cover ordering and addition over these kinds, and single
 * checks cover seconds, ticks and timescale changes. Equality goes by value, so 1/2 equals
 * 300/600; where the representation matters, the tests look at kind(), value() or timescale()
 * instead.
 */
#include "platform/media/MediaTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::platform::media {
namespace {

const MediaTime invalid = MediaTime::invalid();
const MediaTime indefinite = MediaTime::indefinite();
const MediaTime plusInfinity = MediaTime::positiveInfinity();
const MediaTime minusInfinity = MediaTime::negativeInfinity();

TEST(MediaTime, OrdersNumericTimesByValueAndTheOthersAroundThem) {
    // In ascending order; equal neighbours are grouped.
    const std::vector<std::vector<MediaTime>> ascending = {
        {minusInfinity},
        {MediaTime(-3, 2), MediaTime(-15, 10)},
        {MediaTime::zero(), MediaTime(0, 600)},
        {MediaTime(1001, 30000)},
        {MediaTime(1, 2), MediaTime(2, 4), MediaTime(300, 600)},
        {MediaTime(std::numeric_limits<std::int64_t>::max(), 1)},
        {indefinite},
        {plusInfinity},
        {invalid, MediaTime(5, 0)},
    };
    // Compares every pair in both directions, including each time with itself. The group indices
    // give the expected result: 1/2 in group 4 is greater than 1001/30000 in group 3, and members
    // of one group are equal. Invalid therefore equals itself, unlike NaN, and a zero timescale
    // counts as invalid.
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            for (const MediaTime& a : ascending[i]) {
                for (const MediaTime& b : ascending[j]) {
                    EXPECT_EQ(a <=> b, i <=> j) << a.description() << " vs " << b.description();
                }
            }
        }
    }
}

TEST(MediaTime, ArithmeticFollowsTheKindsOfItsOperands) {
    struct Case {
        MediaTime a, b, sum;
    };
    // Invalid wins over everything, infinity wins over indefinite, and indefinite wins over
    // numeric times. Opposite infinities have no sensible sum and give invalid. In the second case
    // 1/30 + 1/25 becomes 5/150 + 6/150. A sum too large for the value turns into the infinity of
    // its sign instead of wrapping round.
    const Case cases[] = {
        {MediaTime(1, 30), MediaTime(1, 30), MediaTime(2, 30)},
        {MediaTime(1, 30), MediaTime(1, 25), MediaTime(11, 150)},  // exact in the common timescale
        {MediaTime(1001, 30000), MediaTime(-1001, 30000), MediaTime::zero()},
        {MediaTime(1, 3), indefinite, indefinite},
        {MediaTime(1, 3), plusInfinity, plusInfinity},
        {minusInfinity, MediaTime(1, 3), minusInfinity},
        {plusInfinity, plusInfinity, plusInfinity},
        {plusInfinity, minusInfinity, invalid},
        {indefinite, plusInfinity, plusInfinity},
        {invalid, MediaTime(1, 3), invalid},
        {invalid, plusInfinity, invalid},
        {MediaTime(std::numeric_limits<std::int64_t>::max(), 1), MediaTime(1, 1), plusInfinity},  // overflow
        {MediaTime(std::numeric_limits<std::int64_t>::min(), 1), MediaTime(-1, 1), minusInfinity},
    };
    for (const auto& c : cases) {
        const MediaTime sum = c.a + c.b;
        EXPECT_EQ(sum.kind(), c.sum.kind()) << c.a.description() << " + " << c.b.description();
        EXPECT_EQ(sum, c.sum) << c.a.description() << " + " << c.b.description() << " = " << sum.description();
        // Swapping the operands must not change the result, so the table lists each pair in one
        // order only.
        EXPECT_EQ((c.b + c.a), sum);
    }
    EXPECT_EQ(MediaTime(1, 2) - MediaTime(1, 3), MediaTime(1, 6));
    EXPECT_EQ(plusInfinity - plusInfinity, invalid);
    EXPECT_EQ((-plusInfinity).kind(), MediaTime::Kind::negativeInfinity);
    // Negation swaps the two infinities but leaves indefinite as it is.
    EXPECT_EQ((-indefinite).kind(), MediaTime::Kind::indefinite);

    // Timescales whose least common multiple does not fit keep the finer one, rounded.
    const MediaTime sum = MediaTime(1, 1'000'000'007) + MediaTime(1, 999'999'937);
    // The two timescales share no factor, so their common multiple is near 10^18. In the finer
    // scale each addend is about one tick, which makes the sum two ticks, or roughly 2e-9 s.
    EXPECT_EQ(sum.timescale(), 1'000'000'007);
    EXPECT_NEAR(sum.seconds(), 2e-9, 1e-12);
}

TEST(MediaTime, ConvertsToAndFromSecondsAndTicks) {
    EXPECT_DOUBLE_EQ(MediaTime(1001, 30000).seconds(), 1001.0 / 30000.0);
    EXPECT_TRUE(std::isnan(invalid.seconds()));
    EXPECT_TRUE(std::isnan(indefinite.seconds()));
    EXPECT_EQ(plusInfinity.seconds(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(minusInfinity.seconds(), -std::numeric_limits<double>::infinity());

    EXPECT_EQ(MediaTime::fromSeconds(1.5, 600), MediaTime(900, 600));
    EXPECT_EQ(MediaTime::fromSeconds(std::nan(""), 600).kind(), MediaTime::Kind::invalid);
    EXPECT_EQ(MediaTime::fromSeconds(-INFINITY, 600).kind(), MediaTime::Kind::negativeInfinity);
    // Finite, but 1e300 s is far more 1/600 s ticks than a 64-bit value holds, so it becomes
    // infinity like an overflowing sum.
    EXPECT_EQ(MediaTime::fromSeconds(1e300, 600).kind(), MediaTime::Kind::positiveInfinity);
    EXPECT_EQ(MediaTime::fromSeconds(1.0, 0).kind(), MediaTime::Kind::invalid);

    // A stream's time base is reduced, so 512 ticks of 1/15360 s is exactly a thirtieth.
    EXPECT_EQ(MediaTime::fromTicks(512, 1, 15360), MediaTime(1, 30));
    EXPECT_EQ(MediaTime::fromTicks(3, 1001, 30000), MediaTime(3003, 30000));
    EXPECT_EQ(MediaTime::fromTicks(3, 1, 0).kind(), MediaTime::Kind::invalid);
    // The reverse of the conversion above: 15360 / 30 is 512 ticks.
    EXPECT_EQ(MediaTime(1, 30).ticks(1, 15360), 512);
    // 333.33 ticks round to the nearest whole one.
    EXPECT_EQ(MediaTime(1, 3).ticks(1, 1000), 333);
    EXPECT_EQ(MediaTime(-1, 2).ticks(1, 3), -2);  // -1.5 rounds away from zero

    EXPECT_EQ(MediaTime(1, 3).convertedTo(600), MediaTime(200, 600));
    // Checks value() because 333/1000 is no longer equal to 1/3, whereas 200/600 above is exact.
    EXPECT_EQ(MediaTime(1, 3).convertedTo(1000).value(), 333);
    // Times that are not numeric keep their kind, as there is no value to rescale.
    EXPECT_EQ(plusInfinity.convertedTo(600).kind(), MediaTime::Kind::positiveInfinity);
    EXPECT_EQ(MediaTime(5, -1).kind(), MediaTime::Kind::invalid);
    // An invalid time still answers value(), with zero, so callers have to look at the kind to
    // tell it from a real zero.
    EXPECT_EQ(invalid.value(), 0);
}

}  // namespace
}  // namespace orvane::platform::media
