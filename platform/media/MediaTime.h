#pragma once
// A point or span on a media timeline as a rational number of seconds (value / timescale), with
// the non-numeric states a timeline needs: invalid (unknown, unset), the two infinities, and
// indefinite (a length that exists but is not known, as for a live stream).
//
// Times order as: negative infinity < every numeric time < indefinite < positive infinity < invalid;
// numeric times compare by value, whatever their timescales (1/2 equals 2/4).

#include <compare>
#include <cstdint>
#include <string>

namespace orvane::platform::media {

class MediaTime {
public:
    enum class Kind : std::uint8_t { invalid, numeric, positiveInfinity, negativeInfinity, indefinite };

    // Invalid.
    constexpr MediaTime() = default;
    // value / timescale seconds; invalid unless the timescale is positive.
    constexpr MediaTime(std::int64_t value, std::int32_t timescale)
        : value_(value), timescale_(timescale), kind_(timescale > 0 ? Kind::numeric : Kind::invalid) {}

    static constexpr MediaTime zero() { return {0, 1}; }
    static constexpr MediaTime invalid() { return {}; }
    static constexpr MediaTime positiveInfinity() { return MediaTime(Kind::positiveInfinity); }
    static constexpr MediaTime negativeInfinity() { return MediaTime(Kind::negativeInfinity); }
    static constexpr MediaTime indefinite() { return MediaTime(Kind::indefinite); }

    // The nearest time in the given timescale; NaN gives invalid, infinities give infinities.
    static MediaTime fromSeconds(double seconds, std::int32_t timescale);
    // `ticks` units of numerator/denominator seconds each (a stream's time base), exact when the
    // product fits; invalid for a denominator that is not positive.
    static MediaTime fromTicks(std::int64_t ticks, std::int64_t numerator, std::int64_t denominator);

    Kind kind() const { return kind_; }
    bool isValid() const { return kind_ != Kind::invalid; }
    bool isNumeric() const { return kind_ == Kind::numeric; }
    bool isIndefinite() const { return kind_ == Kind::indefinite; }
    bool isPositiveInfinity() const { return kind_ == Kind::positiveInfinity; }
    bool isNegativeInfinity() const { return kind_ == Kind::negativeInfinity; }

    // Meaningful for numeric times only (0 and 0 otherwise).
    std::int64_t value() const { return isNumeric() ? value_ : 0; }
    std::int32_t timescale() const { return isNumeric() ? timescale_ : 0; }

    // Seconds as a real number: NaN when invalid or indefinite, ±infinity for the infinities.
    double seconds() const;

    // The same time in another timescale, rounded half away from zero; non-numeric times and a
    // timescale that is not positive leave the time as it is or invalid respectively.
    MediaTime convertedTo(std::int32_t timescale) const;

    // The time as a count of numerator/denominator units (a stream's time base), rounded half away
    // from zero and clamped to the 64-bit range; only for numeric times.
    std::int64_t ticks(std::int64_t numerator, std::int64_t denominator) const;

    MediaTime operator-() const;
    friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
    friend MediaTime operator-(const MediaTime& a, const MediaTime& b) { return a + -b; }
    MediaTime& operator+=(const MediaTime& other) { return *this = *this + other; }
    MediaTime& operator-=(const MediaTime& other) { return *this = *this - other; }

    friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b);
    friend bool operator==(const MediaTime& a, const MediaTime& b) { return (a <=> b) == 0; }

    // For logs: "1001/30000 (0.033367 s)", "invalid", "+infinity", "-infinity", "indefinite".
    std::string description() const;

private:
    constexpr explicit MediaTime(Kind kind) : kind_(kind) {}

    std::int64_t value_ = 0;
    std::int32_t timescale_ = 0;
    Kind kind_ = Kind::invalid;
};

}  // namespace orvane::platform::media
