#include "common/ReferenceTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace orvane::reftime {

namespace {

using Clock = std::chrono::system_clock;

const SystemTime kReferenceDate{std::chrono::seconds(static_cast<long long>(kReferenceDateOffset))};

double toSeconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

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
