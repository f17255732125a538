/*
 * Checks conversions between system clock time points and seconds counted from 2001 or 1970, and
 * the ISO 8601 text made from a time point. Expected times are built from whole seconds since 1970
 * plus nanoseconds, and most tests share one reference point in 2001.
 */
#include "common/ReferenceTime.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace orvane::reftime {
namespace {

using namespace std::chrono;

// The cast truncates toward zero to the clock's tick: with 100 ns ticks, 123456789 ns becomes
// 123456700 ns.
SystemTime at(long long secondsSince1970, long long extraNanoseconds = 0) {
    return SystemTime(duration_cast<system_clock::duration>(seconds(secondsSince1970) + nanoseconds(extraNanoseconds)));
}

// 31 years of 365 days plus 8 leap days make 11323 days, times 86400 seconds.
const SystemTime kReference = at(978307200);

TEST(ReferenceTime, SecondsSince2001) {
    EXPECT_EQ(secondsSinceReferenceDate(kReference), 0.0);
    EXPECT_EQ(secondsSinceReferenceDate(at(0)), -978307200.0);
    // Doubles near 8e8 are about 1.2e-7 apart, so the nanoseconds cannot survive exactly and the
    // tolerance has to be wider than that step.
    EXPECT_NEAR(secondsSinceReferenceDate(at(1797599797, 123456789)), 819292597.123456789, 1e-6);
    EXPECT_NEAR(secondsSinceReferenceDate(kReference + nanoseconds(1500)), 1.5e-6, 1e-12);
    EXPECT_EQ(secondsSince1970(kReference), 978307200.0);
    EXPECT_EQ(secondsSince1970(at(0, 250000000)), 0.25);
}

TEST(ReferenceTime, FromSecondsRoundsToTheClock) {
    EXPECT_EQ(fromSecondsSinceReferenceDate(0.0), kReference);
    EXPECT_EQ(fromSecondsSinceReferenceDate(0.5), kReference + milliseconds(500));
    EXPECT_EQ(fromSecondsSinceReferenceDate(-1.25), kReference - milliseconds(1250));
    const double stored = 819292597.123456;
    EXPECT_NEAR(secondsSinceReferenceDate(fromSecondsSinceReferenceDate(stored)), stored, 1e-6);
}

// Values beyond the clock's range clamp to its ends instead of overflowing the conversion. A clock
// counting nanoseconds in 64 bits ends in 2262, long before the year 4001 of the first case. NaN
// lies on neither side and maps to the reference date.
TEST(ReferenceTime, FromSecondsOutsideTheClockRange) {
    // The far-future and far-past dates that stored property lists use.
    EXPECT_EQ(fromSecondsSinceReferenceDate(63113904000.0), SystemTime::max());
    EXPECT_EQ(fromSecondsSinceReferenceDate(-63114076800.0), SystemTime::min());
    EXPECT_EQ(fromSecondsSinceReferenceDate(std::numeric_limits<double>::infinity()), SystemTime::max());
    EXPECT_EQ(fromSecondsSinceReferenceDate(-std::numeric_limits<double>::infinity()), SystemTime::min());
    EXPECT_EQ(fromSecondsSinceReferenceDate(std::numeric_limits<double>::quiet_NaN()), kReference);
}

TEST(ReferenceTime, NowIsAfterTheReferenceDate) {
    const double before = secondsSinceReferenceDate(system_clock::now());
    const double now = nowSinceReferenceDate();
    // Not a strict comparison, because both readings can fall on the same tick.
    EXPECT_GE(now, before);
    EXPECT_GT(now, 7e8);  // after 2023
}

TEST(ReferenceTime, Iso8601WithMilliseconds) {
    struct Case {
        SystemTime time;
        const char* text;
    };
    // The last case needs the second rounded down: -0.5 s is second -1 plus 500 ms, whereas
    // truncating toward zero would leave second 0 with negative milliseconds.
    const Case cases[] = {
        {at(0), "1970-01-01T00:00:00.000Z"},
        {kReference, "2001-01-01T00:00:00.000Z"},
        {at(1797599797, 123000000), "2026-12-18T13:16:37.123Z"},
        {at(1797599797, 123999999), "2026-12-18T13:16:37.123Z"},  // truncated, not rounded
        {at(1709251199, 999000000), "2024-02-29T23:59:59.999Z"},
        {at(0, -500000000), "1969-12-31T23:59:59.500Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(iso8601Milliseconds(c.time), c.text);
}

}  // namespace
}  // namespace orvane::reftime
