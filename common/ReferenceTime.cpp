#include "common/ReferenceTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace orvane::reftime {

namespace {

using Clock = std::chrono::system_clock;

const SystemTime kReferenceDate{std::chrono::seconds(static_cast<long long>(kReferenceDateOffset))};

double toSeconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Days since 1970-01-01 of a proleptic Gregorian date, counted in 400-year eras so that the
// arithmetic holds for years before 1970 and far beyond what std::chrono's types reach.
std::int64_t daysSince1970(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool isLeapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

}  // namespace

double secondsSinceReferenceDate(SystemTime time) { return toSeconds(time - kReferenceDate); }

SystemTime fromSecondsSinceReferenceDate(double seconds) {
    // Dates such as the far future of stored property lists lie beyond what the clock can
    // count in nanoseconds; they become the clock's first or last instant instead of
    // overflowing. A NaN has no instant and maps to the reference date.
    if (std::isnan(seconds)) return kReferenceDate;
    const double sinceEpoch = seconds + kReferenceDateOffset;
    const double largest = toSeconds(SystemTime::max().time_since_epoch());
    const double smallest = toSeconds(SystemTime::min().time_since_epoch());
    // A second of margin keeps the rounding below from stepping over the limit.
    if (sinceEpoch >= largest - 1.0) return SystemTime::max();
    if (sinceEpoch <= smallest + 1.0) return SystemTime::min();
    return kReferenceDate + std::chrono::round<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::int64_t secondsSinceReferenceDate(std::int64_t year, int month, int day, int hour, int minute, int second) {
    constexpr std::int64_t referenceDay = 11323;  // 2001-01-01
    return (daysSince1970(year, month, day) - referenceDay) * 86400 + hour * 3600 + minute * 60 + second;
}

bool isValidCalendarDay(std::int64_t year, int month, int day) {
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    return day <= lengths[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
}

double nowSinceReferenceDate() { return secondsSinceReferenceDate(Clock::now()); }

double secondsSince1970(SystemTime time) { return toSeconds(time.time_since_epoch()); }

std::string iso8601Milliseconds(SystemTime time) {
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(time);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(milliseconds);
    const auto fraction = (milliseconds - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(fraction));
    return buffer;
}

}  // namespace orvane::reftime
