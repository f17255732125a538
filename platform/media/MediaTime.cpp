/*
 * Does rational time arithmetic in 128-bit integers and narrows each result to a 64-bit value over
 * a 32-bit timescale. Conversions, negation and addition narrow through one helper that turns
 * overflow into an infinity, while tick counts are clamped because a plain integer has no
 * infinity. Non-numeric kinds are dealt with before any division, since their timescale can be
 * zero. Subtraction is addition of the negated operand, so it follows the same rules for special
 * values.
 */
#include "platform/media/MediaTime.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace orvane::platform::media {
namespace {

// Wide enough for a 64-bit value times a 32-bit timescale, or for two 64-bit factors, without
// overflow.
__extension__ typedef __int128 Wide;

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

// numerator / denominator rounded half away from zero; denominator > 0.
Wide roundedQuotient(Wide numerator, Wide denominator) {
    // Integer division truncates toward zero, so negative numerators are mirrored first: 5/2 gives
    // (5 + 1) / 2 = 3 and -5/2 gives -3.
    const Wide half = denominator / 2;
    return numerator >= 0 ? (numerator + half) / denominator : -((-numerator + half) / denominator);
}

// A wide value as a time, overflowing to the infinity of its sign.
MediaTime fromWide(Wide value, std::int32_t timescale) {
    if (value > int64Max) return MediaTime::positiveInfinity();
    if (value < int64Min) return MediaTime::negativeInfinity();
    return {static_cast<std::int64_t>(value), timescale};
}

// Rank of each kind in the order of the header comment; numeric times are ranked among themselves by value.
int rank(MediaTime::Kind kind) {
    switch (kind) {
        case MediaTime::Kind::negativeInfinity: return 0;
        case MediaTime::Kind::numeric: return 1;
        case MediaTime::Kind::indefinite: return 2;
        case MediaTime::Kind::positiveInfinity: return 3;
        case MediaTime::Kind::invalid: return 4;
    }
    return 4;
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
    if (std::isnan(seconds) || timescale <= 0) return invalid();
    if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
    const double scaled = std::round(seconds * timescale);
    // The limit is 2^63, one more than the largest 64-bit value, so reaching it must already count
    // as overflow: casting it would be undefined. A product that overflowed to a floating-point
    // infinity is caught here too.
    if (scaled >= 9.2233720368547758e18) return positiveInfinity();
    if (scaled <= -9.2233720368547758e18) return negativeInfinity();
    return {static_cast<std::int64_t>(scaled), timescale};
}

MediaTime MediaTime::fromTicks(std::int64_t ticks, std::int64_t numerator, std::int64_t denominator) {
    if (denominator <= 0) return invalid();
    // Reduced first, so that common time bases such as 1/90000 or 1001/30000 stay exact.
    const std::int64_t divisor = std::gcd(numerator, denominator);
    if (divisor > 1) {
        numerator /= divisor;
        denominator /= divisor;
    }
    // The numerator goes into the value and the reduced denominator becomes the timescale: 2 ticks
    // of 1001/30000 become 2002/30000, with no rounding.
    if (denominator <= int32Max) return fromWide(static_cast<Wide>(ticks) * numerator, static_cast<std::int32_t>(denominator));
    // A time base finer than any timescale: keep nanoseconds.
    constexpr std::int32_t nanoseconds = 1'000'000'000;
    return fromWide(roundedQuotient(static_cast<Wide>(ticks) * numerator * nanoseconds, denominator), nanoseconds);
}

double MediaTime::seconds() const {
    switch (kind_) {
        case Kind::numeric: return static_cast<double>(value_) / timescale_;
        case Kind::positiveInfinity: return std::numeric_limits<double>::infinity();
        case Kind::negativeInfinity: return -std::numeric_limits<double>::infinity();
        case Kind::invalid:
        case Kind::indefinite: break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

MediaTime MediaTime::convertedTo(std::int32_t timescale) const {
    if (timescale <= 0) return invalid();
    // Tested after the timescale, so even an infinity becomes invalid when the requested timescale
    // is not positive.
    if (!isNumeric()) return *this;
    if (timescale == timescale_) return *this;
    // For example, 1001/30000 in timescale 600 is 1001 * 600 / 30000 = 20.02, rounded to 20/600.
    return fromWide(roundedQuotient(static_cast<Wide>(value_) * timescale, timescale_), timescale);
}

std::int64_t MediaTime::ticks(std::int64_t numerator, std::int64_t denominator) const {
    // This 0 looks the same as a real zero, so callers that care must test isNumeric() first.
    if (!isNumeric() || numerator <= 0 || denominator <= 0) return 0;
    // seconds = value / timescale = ticks * numerator / denominator
    const Wide ticks = roundedQuotient(static_cast<Wide>(value_) * denominator, static_cast<Wide>(timescale_) * numerator);
    if (ticks > int64Max) return int64Max;
    if (ticks < int64Min) return int64Min;
    return static_cast<std::int64_t>(ticks);
}

MediaTime MediaTime::operator-() const {
    switch (kind_) {
        // Widened before negating, because the lowest 64-bit value has no positive counterpart;
        // its negation becomes positive infinity.
        case Kind::numeric: return fromWide(-static_cast<Wide>(value_), timescale_);
        case Kind::positiveInfinity: return negativeInfinity();
        case Kind::negativeInfinity: return positiveInfinity();
        case Kind::invalid:
        case Kind::indefinite: break;
    }
    return *this;
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) {
    using Kind = MediaTime::Kind;
    // The order of these tests sets the precedence: invalid wins over everything, then infinities,
    // then indefinite. Only numeric operands, with positive timescales, get past them.
    if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
    const bool aInfinite = a.isPositiveInfinity() || a.isNegativeInfinity();
    const bool bInfinite = b.isPositiveInfinity() || b.isNegativeInfinity();
    // Opposite infinities have no meaningful sum, so an infinity minus itself is invalid as well.
    if (aInfinite && bInfinite) return a.kind() == b.kind() ? a : MediaTime::invalid();
    if (aInfinite) return a;
    if (bInfinite) return b;
    if (a.kind() == Kind::indefinite || b.kind() == Kind::indefinite) return MediaTime::indefinite();

    if (a.timescale_ == b.timescale_) return fromWide(static_cast<Wide>(a.value_) + b.value_, a.timescale_);
    // The least common timescale keeps the sum exact; when it would not fit, the finer of the two
    // timescales holds a rounded sum.
    const std::int64_t common = std::lcm(static_cast<std::int64_t>(a.timescale_), static_cast<std::int64_t>(b.timescale_));
    if (common <= int32Max) {
        // For example, 1/24 + 1/30 has the common timescale 120: 5/120 + 4/120 = 9/120. The result
        // is not reduced.
        const Wide sum = static_cast<Wide>(a.value_) * (common / a.timescale_) + static_cast<Wide>(b.value_) * (common / b.timescale_);
        return fromWide(sum, static_cast<std::int32_t>(common));
    }
    const std::int32_t finer = std::max(a.timescale_, b.timescale_);
    // The operand already in the finer timescale comes through unchanged; only the other is
    // rounded, so the sum is off by at most half a tick.
    const Wide scaledA = roundedQuotient(static_cast<Wide>(a.value_) * finer, a.timescale_);
    const Wide scaledB = roundedQuotient(static_cast<Wide>(b.value_) * finer, b.timescale_);
    return fromWide(scaledA + scaledB, finer);
}

std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
    // Two times of the same non-numeric kind compare equal, so invalid equals invalid, unlike NaN.
    if (a.kind() != b.kind() || !a.isNumeric()) return rank(a.kind()) <=> rank(b.kind());
    // Cross-multiplying avoids division and keeps the order because both timescales are positive:
    // 1/2 against 2/4 compares 4 with 4.
    const Wide left = static_cast<Wide>(a.value_) * b.timescale_;
    const Wide right = static_cast<Wide>(b.value_) * a.timescale_;
    return left <=> right;
}

std::string MediaTime::description() const {
    switch (kind_) {
        case Kind::invalid: return "invalid";
        case Kind::positiveInfinity: return "+infinity";
        case Kind::negativeInfinity: return "-infinity";
        case Kind::indefinite: return "indefinite";
        case Kind::numeric: break;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%lld/%d (%.6f s)", static_cast<long long>(value_), timescale_, seconds());
    return text;
}

}  // namespace orvane::platform::media
